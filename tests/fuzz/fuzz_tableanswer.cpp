// Any table-service answer: the entity parsers, the entity mapping of Collect Scans and the
// failure text never crash, and every failure has a reason.
#include "FuzzSupport.h"
#include "TableService.h"
#include "qzCloud.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::setTimeZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    HttpResponse r;
    r.status = in.u16() % 600;
    const QByteArray code = in.part();
    if (!code.isEmpty())
        r.headers.append({"x-ms-error-code", code});
    r.body = in.rest();

    CloudError error;
    if (const auto rows = TableProtocol::parseEntities(r.body, &error)) {
        if (!error.isEmpty())
            Fuzz::fail("parseEntities read the answer but gave a reason:", error.message);
        for (const TCloudTableRow &row : *rows) {
            (void)CreateScanSession(row);
            (void)CreateScan(row);
            (void)CreateVisIDLookup(row);
            // What a row holds can be written back and read again.
            CloudError again;
            if (!TableProtocol::parseEntity(TableProtocol::entityBody(row), &again))
                Fuzz::fail("an entity body of ours does not read back:", again.message);
        }
    } else if (error.isEmpty() || error.kind != CloudErrorKind::Unreadable) {
        Fuzz::fail("parseEntities failed without a reason");
    }

    error.clear();
    if (const auto row = TableProtocol::parseEntity(r.body, &error)) {
        (void)CreateScan(*row);
    } else if (error.isEmpty()) {
        Fuzz::fail("parseEntity failed without a reason");
    }

    const CloudError failure = TableProtocol::describeFailure(r, "query of table scans");
    if (failure.message.isEmpty() || failure.isEmpty())
        Fuzz::fail("describeFailure gave no text or no kind");
    return 0;
}
