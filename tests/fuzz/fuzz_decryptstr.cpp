// DecryptStr on any text and key: it never crashes, reads only hexadecimal text, and undoes
// EncryptStr.
#include "FuzzSupport.h"
#include "qzUtils.h"

namespace {
bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

void check(const QString &s, uint16_t key)
{
    const QString plain = DecryptStr(s, key);
    if (!plain.isEmpty()) {
        // The pairs it read were hexadecimal digits; an odd last character does not count.
        for (qsizetype i = 0; i < s.size() / 2 * 2; ++i)
            if (!isHex(s[i]))
                Fuzz::fail("DecryptStr read a text that is not hexadecimal:", s);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Input in(data, size);
    const uint16_t key = in.u16();
    const QByteArray bytes = in.rest();

    check(QString::fromUtf8(bytes), key);
    // The same bytes as UTF-16, lone surrogates and all.
    check(QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2), key);

    const QString text = QString::fromUtf8(bytes);
    const QString hex = EncryptStr(text, key);
    if (hex.size() != 2 * text.toUtf8().size())
        Fuzz::fail("EncryptStr did not write two digits per byte:", text);
    if (DecryptStr(hex, key) != text)
        Fuzz::fail("DecryptStr did not undo EncryptStr:", text);
    if (DecryptStr(hex.toLower(), key) != text)
        Fuzz::fail("DecryptStr did not read lower-case digits:", text);
    return 0;
}
