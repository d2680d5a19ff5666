#include "IniFile.h"

#include "qzUtils.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool isSectionLine(const QString &trimmed)
{
    return trimmed.startsWith(QLatin1Char('[')) && trimmed.contains(QLatin1Char(']'));
}

QString sectionName(const QString &trimmed)
{
    return trimmed.mid(1, trimmed.indexOf(QLatin1Char(']')) - 1).trimmed();
}

QString keyOf(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : line.left(eq).trimmed();
}

bool isQuoted(const QString &v)
{
    return v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front();
}

// value() trims a value and takes off one pair of quotes; a value that would lose something
// by that is written inside double quotes.
QString written(const QString &v)
{
    if (v != v.trimmed() || isQuoted(v))
        return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}
} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) { }

namespace {
// The bytes of a regular file of at most cap bytes; why not in *why (empty: there is none).
bool readRegularFile(const QString &path, qint64 cap, QByteArray *bytes, QString *why)
{
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st
    {
    };
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
    } else if (st.st_size > cap) {
        *why = QStringLiteral("it is larger than %1 KB").arg(cap / 1024);
    } else {
        bytes->resize(qsizetype(st.st_size));
        qint64 done = 0;
        while (done < st.st_size) {
            const ssize_t n = ::read(fd, bytes->data() + done, size_t(st.st_size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        bytes->resize(qsizetype(done));
        ok = true;
    }
    ::close(fd);
    return ok;
}
} // namespace

void IniFile::load()
{
    m_lines.clear();
    m_bom = false;
    m_unreadable.clear();
    QByteArray bytes;
    if (!readRegularFile(m_fileName, MaxSize, &bytes, &m_unreadable))
        return;
    // One byte-order mark is taken off here and written back by save, so a second one behind
    // it stays part of the first line (QString::fromUtf8 would drop one more).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    m_bom = text.startsWith(QChar(0xFEFF));
    if (m_bom)
        text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_lines = text.split(QLatin1Char('\n'));
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

qsizetype IniFile::findSection(const QString &section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const QString t = m_lines[i].trimmed();
        if (isSectionLine(t) && sectionName(t).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniFile::sectionEnd(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < m_lines.size() && !isSectionLine(m_lines[i].trimmed()))
        ++i;
    return i;
}

qsizetype IniFile::findKey(qsizetype header, const QString &key) const
{
    const qsizetype end = sectionEnd(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const QString t = m_lines[i].trimmed();
        if (t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        if (keyOf(t).compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniFile::value(
    const QString &section, const QString &key, const QString &defaultValue) const
{
    const qsizetype header = findSection(section);
    if (header < 0)
        return defaultValue;
    const qsizetype line = findKey(header, key);
    if (line < 0)
        return defaultValue;
    const QString &l = m_lines[line];
    const QString v = l.mid(l.indexOf(QLatin1Char('=')) + 1).trimmed();
    return isQuoted(v) ? v.mid(1, v.size() - 2) : v;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    // A line break inside a value would start a new line of the file.
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = key + QLatin1Char('=') + written(v);
    qsizetype header = findSection(section);
    if (header < 0) {
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(line);
        return;
    }
    const qsizetype existing = findKey(header, key);
    if (existing >= 0) {
        m_lines[existing] = line;
        return;
    }
    qsizetype at = sectionEnd(header);
    while (at > header + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
}

bool IniFile::save(QString *error) const
{
    if (!m_unreadable.isEmpty()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: it could not be read (%2), and writing it "
                                    "would lose what it holds")
                         .arg(m_fileName, m_unreadable);
        return false;
    }
    // QSaveFile makes the file for a new name with the umask's mode and narrows it only once
    // open: others could open it in that moment and read what is written later. An empty
    // private file first makes it take that file's mode from the start.
    if (!QFile::exists(m_fileName))
        makePrivateFile(m_fileName);
    QSaveFile f(m_fileName);
    // Unbuffered, so a full disk shows in the write itself: a buffered write's failure can be
    // lost on the way to commit(), which then puts an empty file in place of the old one.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_fileName, f.errorString());
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray data = m_bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    for (const QString &l : m_lines)
        data += l.toUtf8() + '\n';
    if (f.write(data) != data.size()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_fileName, f.errorString());
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_fileName, f.errorString());
        return false;
    }
    return true;
}
