#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Shared pieces of the fuzz targets.
namespace Fuzz {

// A temporary home for the whole run: HOME and the XDG folders point into it, so a target never
// touches the developer's own files. The first call sets it up.
inline QString home()
{
    static QTemporaryDir dir;
    static const bool once = [] {
        const QByteArray h = dir.path().toLocal8Bit();
        qputenv("HOME", h);
        qputenv("XDG_DATA_HOME", h + "/.local/share");
        qputenv("XDG_CONFIG_HOME", h + "/.config");
        qputenv("XDG_CACHE_HOME", h + "/.cache");
        return true;
    }();
    (void)once;
    return dir.path();
}

// A zone with daylight-saving changes, so skipped and repeated hours are reachable.
inline void setTimeZone(const char *tz = "Europe/London")
{
    qputenv("TZ", tz);
    tzset();
}

// Replaces the file with the input bytes.
inline void writeFile(const QString &path, const uint8_t *data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
}

// The input bytes as a file in the fuzz home, rewritten for every input; for targets that read
// files, e.g. VisIdsFromDNL(Fuzz::inputFile(data, size), creator).
inline QString inputFile(const uint8_t *data, size_t size)
{
    const QString path = home() + QStringLiteral("/input");
    writeFile(path, data, size);
    return path;
}

// Takes an input apart: a few fixed-size numbers first, then the rest.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) { }

    uint8_t u8()
    {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    // Bytes up to the next NUL (which is dropped), or all that are left.
    QByteArray part()
    {
        size_t n = 0;
        while (n < m_size && m_data[n] != 0)
            ++n;
        QByteArray r(reinterpret_cast<const char *>(m_data), qsizetype(n));
        const size_t used = n < m_size ? n + 1 : n;
        m_data += used;
        m_size -= used;
        return r;
    }
    QByteArray rest()
    {
        QByteArray r(reinterpret_cast<const char *>(m_data), qsizetype(m_size));
        m_data += m_size;
        m_size = 0;
        return r;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
};

// A broken promise of the code under test: reported like a crash, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace Fuzz
