#include "core/SettingsFile.h"

#include "core/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

// We decode and encode the text ourselves, so SimpleIni works on UTF-8 bytes as they are.
#define SI_NO_CONVERSION
#include <SimpleIni.h>
#include <iconv.h>

#include <algorithm>
#include <string>

// Text encoding. The Windows program wrote the file in the ANSI code page, which for Turkish
// installations is Windows-1254. We read a file that is valid UTF-8 as UTF-8 (what we write) and
// anything else as Windows-1254, and always write UTF-8. A Windows-1254 file whose bytes happen to
// form valid UTF-8 is practically impossible for Turkish text (the letters İ, Ş, Ğ are single
// bytes in 0xC0..0xFF followed by ASCII, which UTF-8 rejects).
//
// Line ends. SimpleIni accepts CR LF and LF on reading and writes LF; a file that used CR LF is
// written back with CR LF so that it stays as the Windows program and its users expect. A new
// file gets LF.

namespace {

// A corrupt count must not make the program try to build millions of rows; no site has more
// terminals than this.
constexpr int kMaxReaders = 10000;

const char* const kReaders = "READERS";
const char* const kOutput = "OUTPUT";
const char* const kOptions = "OPTIONS";
const char* const kInput = "INPUT";

QByteArray Windows1254ToUtf8(const QByteArray& bytes)
{
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1254");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(bytes).toUtf8();
    QByteArray out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* dst = out.data();
    size_t outLeft = static_cast<size_t>(out.size());
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1))
            break;
        // The few byte values Windows-1254 leaves undefined: keep them readable rather than stop.
        if (outLeft < 3)
            break;
        *dst++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.truncate(static_cast<qsizetype>(dst - out.data()));
    return out;
}

QByteArray ToUtf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return bytes;
    return Windows1254ToUtf8(bytes);
}

// Reads the whole file; false when it exists but cannot be read.
bool ReadFileBytes(const QString& fileName, QByteArray& bytes)
{
    bytes.clear();
    QFile file(fileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return file.error() == QFileDevice::NoError;
}

void LoadIni(CSimpleIniA& ini, const QByteArray& bytes)
{
    ini.SetUnicode(true);
    ini.SetSpaces(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    // Like the Windows profile functions: surrounding quotes are taken off on reading, and a value
    // with leading or trailing blanks is written in quotes so it reads back as it was.
    ini.SetQuotes(true);
    const QByteArray utf8 = ToUtf8(bytes);
    ini.LoadData(utf8.constData(), static_cast<size_t>(utf8.size()));
}

class TReaderIni
{
public:
    explicit TReaderIni(const CSimpleIniA& ini) : m_ini(ini) {}

    QString String(const QByteArray& section, const char* key, const QString& def) const
    {
        const char* value = m_ini.GetValue(section.constData(), key, nullptr);
        return value ? QString::fromUtf8(value) : def;
    }

    int Integer(const QByteArray& section, const char* key, int def) const
    {
        const char* value = m_ini.GetValue(section.constData(), key, nullptr);
        if (!value)
            return def;
        bool ok = false;
        const int number = QByteArray(value).trimmed().toInt(&ok, 10);
        return ok ? number : def;
    }

    bool Boolean(const QByteArray& section, const char* key, bool def) const
    {
        return Integer(section, key, def ? 1 : 0) != 0;
    }

private:
    const CSimpleIniA& m_ini;
};

// Section names match without regard to letter case, as the file's reader does.
void RemoveReaderSectionsAbove(CSimpleIniA& ini, int count)
{
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    const QByteArray prefix = QByteArray("READER_");
    QList<QByteArray> stale; // names copied: deleting a section frees the name it is known by
    for (const auto& entry : sections) {
        const QByteArray name(entry.pItem);
        bool number = false;
        const int n = name.mid(prefix.size()).toInt(&number);
        if (name.toUpper().startsWith(prefix) && number && n > count)
            stale.append(name);
    }
    for (const QByteArray& name : stale)
        ini.Delete(name.constData(), nullptr);
}

QByteArray ReaderSection(int n)
{
    return "READER_" + QByteArray::number(n);
}

void Put(CSimpleIniA& ini, const QByteArray& section, const char* key, const QString& value)
{
    ini.SetValue(section.constData(), key, value.toUtf8().constData());
}

void Put(CSimpleIniA& ini, const QByteArray& section, const char* key, int value)
{
    ini.SetValue(section.constData(), key, QByteArray::number(value).constData());
}

// Written beside the old file, synced and renamed over it, so a crash or a full disk leaves the
// old settings in place instead of a truncated file.
bool WriteAtomically(const QString& fileName, const QByteArray& bytes)
{
    // A settings file reached through a link is replaced where it really lives.
    const QString real = FileSystem::CanonicalPath(fileName);
    // The first save into the user's configuration folder makes the program's folder there.
    if (!QFileInfo::exists(real) && !QDir().mkpath(QFileInfo(real).absolutePath()))
        return false;
    // The file holds the readers' passwords: owner only, whatever mode an older copy had.
    return FileSystem::ReplaceAtomically(real, bytes, 0600);
}

} // namespace

bool TSettingsFile::ListsNoReader() const
{
    QByteArray bytes;
    if (!ReadFileBytes(m_fileName, bytes))
        return false;
    CSimpleIniA ini;
    LoadIni(ini, bytes);
    const char* count = ini.GetValue(kReaders, "count", nullptr);
    return count && TReaderIni(ini).Integer(kReaders, "count", 1) <= 0;
}

QString TSettingsFile::MissingReaderSettings() const
{
    QByteArray bytes;
    if (!ReadFileBytes(m_fileName, bytes))
        return QStringLiteral("the settings file \"%1\" cannot be read").arg(m_fileName);
    CSimpleIniA ini;
    LoadIni(ini, bytes);
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    if (sections.empty())
        return QStringLiteral("the settings file \"%1\" is empty or holds no settings").arg(m_fileName);
    int present = 0;
    for (const CSimpleIniA::Entry& section : sections) {
        if (QByteArray(section.pItem).toUpper().startsWith("READER_"))
            ++present;
    }
    const int count = std::clamp(TReaderIni(ini).Integer(kReaders, "count", 1), 1, kMaxReaders);
    // A count far above the sections present stops at the first missing one, without looking up
    // thousands of absent sections.
    const int last = std::min(count, present + 1);
    for (int n = 1; n <= last; ++n) {
        const QByteArray section = ReaderSection(n);
        if (ini.GetSectionSize(section.constData()) < 0)
            return QStringLiteral(
                       "section \"%1\" of reader %2 of %3 is missing from the settings file \"%4\"")
                .arg(QString::fromLatin1(section))
                .arg(n)
                .arg(count)
                .arg(m_fileName);
        if (!ini.GetValue(section.constData(), "IP", nullptr))
            return QStringLiteral("section \"%1\" of the settings file \"%2\" has no \"IP\" key")
                .arg(QString::fromLatin1(section), m_fileName);
    }
    return {};
}

TSettingsFile::TSettingsFile(const QString& fileName, const QString& executableFolder, bool withInput)
    : m_fileName(fileName), m_executableFolder(executableFolder), m_withInput(withInput)
{
    if (!m_executableFolder.endsWith('/'))
        m_executableFolder += '/';
}

QString TSettingsFile::FileNameForExecutable(const QString& executablePath)
{
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf('.');
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(base + ".ini");
}

TSettings TSettingsFile::Load() const
{
    QByteArray bytes;
    if (!ReadFileBytes(m_fileName, bytes))
        bytes.clear();
    CSimpleIniA ini;
    LoadIni(ini, bytes);
    const TReaderIni read(ini);

    TSettings settings;
    const int count = std::clamp(read.Integer(kReaders, "count", 1), 1, kMaxReaders);
    settings.path = read.String(kOutput, "path", m_executableFolder);
    settings.pathFile = read.String(kOutput, "pathFile", "data.txt");
    settings.backup = read.String(kOutput, "backup", m_executableFolder);
    settings.backupFile = read.String(kOutput, "backupFile", "backup.txt");
    settings.scSil = read.Boolean(kOutput, "scSil", false);
    settings.csvFilePath = read.String(kInput, "csvFilePath", QString());
    settings.csvFile = read.String(kInput, "csvFile", QString());
    settings.txtFile = read.String(kInput, "txtFile", QString());
    settings.yonetim = read.Boolean(kOptions, "yonetim", false);
    settings.ayniAnda = read.Integer(kOptions, "ayniAnda", DefaultParallelVisits);
    if (settings.ayniAnda < 1 || settings.ayniAnda > MaxParallelVisits)
        settings.ayniAnda = DefaultParallelVisits;

    settings.readers.resize(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        const QByteArray section = ReaderSection(n);
        const TReader def;
        TReader& reader = settings.readers[static_cast<size_t>(n - 1)];
        reader.SiraNo = read.Integer(section, "siraNo", def.SiraNo);
        reader.Ip = read.String(section, "IP", def.Ip);
        reader.Port = read.Integer(section, "Port", def.Port);
        reader.CihazNo = read.Integer(section, "cihazNo", def.CihazNo);
        reader.Sifre = read.Integer(section, "sifre", def.Sifre);
        reader.ModelText = read.String(section, "model", def.ModelText);
    }
    return settings;
}

void TSettingsFile::Save(const TSettings& settings, TStaleReaders stale) const
{
    const QString error = QString("Unable to write to %1").arg(m_fileName);

    // Keys are updated in place in what the file holds now, so the file must be readable: writing
    // defaults over a file we could not read would throw the reader list away.
    QByteArray bytes;
    if (!ReadFileBytes(m_fileName, bytes))
        throw ESettingsWriteError(error.toStdString());
    const bool crlf = bytes.contains("\r\n");

    CSimpleIniA ini;
    LoadIni(ini, bytes);

    Put(ini, kReaders, "count", static_cast<int>(settings.readers.size()));
    Put(ini, kOutput, "path", settings.path);
    Put(ini, kOutput, "pathFile", settings.pathFile);
    Put(ini, kOutput, "backup", settings.backup);
    Put(ini, kOutput, "backupFile", settings.backupFile);
    Put(ini, kOutput, "scSil", settings.scSil ? 1 : 0);
    if (m_withInput) {
        Put(ini, kInput, "csvFile", settings.csvFile);
        Put(ini, kInput, "txtFile", settings.txtFile);
        Put(ini, kInput, "csvFilePath", settings.csvFilePath);
    }
    for (size_t i = 0; i < settings.readers.size(); ++i) {
        const QByteArray section = ReaderSection(static_cast<int>(i) + 1);
        const TReader& reader = settings.readers[i];
        Put(ini, section, "siraNo", reader.SiraNo);
        Put(ini, section, "IP", reader.Ip);
        Put(ini, section, "Port", reader.Port);
        Put(ini, section, "cihazNo", reader.CihazNo);
        Put(ini, section, "sifre", reader.Sifre);
        Put(ini, section, "model", reader.ModelText);
    }
    if (stale == TStaleReaders::Remove)
        RemoveReaderSectionsAbove(ini, static_cast<int>(settings.readers.size()));

    std::string text;
    if (ini.Save(text, false) < 0)
        throw ESettingsWriteError(error.toStdString());
    QByteArray out = QByteArray::fromStdString(text);
    if (crlf)
        out.replace("\n", "\r\n");

    if (!WriteAtomically(m_fileName, out))
        throw ESettingsWriteError(error.toStdString());
}
