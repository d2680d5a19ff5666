// Any account-service answer to a log-in, sign-up or password reset: read without crashing,
// never taken for an acceptance that it is not.
#include "FuzzSupport.h"
#include "qzBackendless.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    HttpResponse r;
    const uint16_t head = in.u16();
    r.status = head % 600;
    // Now and then no answer at all.
    if (head >= 65000)
        r.transportError = QStringLiteral("Connection refused");
    r.body = in.rest();

    const BackendlessAnswer a = readBackendlessAnswer(r);
    using Outcome = BackendlessAnswer::Outcome;
    if (a.outcome == Outcome::Refused && a.message.isEmpty())
        Fuzz::fail("a refusal without a message");
    if (a.outcome == Outcome::Accepted && (r.status < 200 || r.status >= 300))
        Fuzz::fail("accepted with status", QString::number(r.status));
    // A kind exactly when the answer is not an acceptance.
    if ((a.outcome == Outcome::Accepted) != (a.failure == CloudErrorKind::None))
        Fuzz::fail("the kind does not match the outcome for status", QString::number(r.status));
    for (auto it = a.object.begin(); it != a.object.end(); ++it)
        if (ValueOf(a.object, it.key()).contains(QLatin1Char('"')))
            Fuzz::fail("ValueOf left a double quote in", it.key());

    const QString reset = restorePasswordResult(r);
    if (reset.isEmpty() && (!r.answered() || r.status < 200 || r.status >= 300))
        Fuzz::fail("a password reset accepted with status", QString::number(r.status));
    return 0;
}
