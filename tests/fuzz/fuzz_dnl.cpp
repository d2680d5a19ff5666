// Any bytes as a DNL file: the import never crashes, raises nothing but the header-date error,
// and every lookup it makes holds a valid EID, a decimal visible ID and the one reference date.
#include "FuzzSupport.h"
#include "qzDNL.h"
#include "qzUtils.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::home();
    Fuzz::setTimeZone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = Fuzz::inputFile(data, size);
    const QString creator = QStringLiteral("fuzz@example.com");
    TVisIDLookupList list;
    try {
        list = VisIdsFromDNL(file, creator);
    } catch (const EConvertError &) {
        return 0; // an impossible header date, told to the user as such
    }
    static const QRegularExpression decimal(QStringLiteral("^(0|-?[1-9][0-9]*)$"));
    const qsizetype lines
        = dnlLines(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))).size();
    if (qsizetype(list.size()) > 2 * std::max<qsizetype>(lines - 1, 0))
        Fuzz::fail("more lookups than two per data line");
    for (const auto &l : list) {
        if (!ValidEID(l->Eid) || l->Eid.startsWith(u'0'))
            Fuzz::fail("invalid EID", l->Eid);
        if (!decimal.match(l->VisibleID).hasMatch())
            Fuzz::fail("visible ID not decimal", l->VisibleID);
        if (l->Creator != creator || l->Date != list.front()->Date || l->Date < 0 || l->Id != 0)
            Fuzz::fail("lookup fields", l->Eid);
    }
    FreeLookupList(list);
    return 0;
}
