// The settings file: defaults, reading rules, in-place updates, the Windows form and failures.
#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

// Lets gtest print a TReader in failure messages, fields in the order the Reader helper takes
// them.
void PrintTo(const TReader& r, std::ostream* os)
{
    *os << "{" << r.SiraNo << ", \"" << r.Ip.toStdString() << "\", " << r.Port << ", " << r.CihazNo << ", "
        << r.Sifre << ", \"" << r.ModelText.toStdString() << "\"}";
}

namespace {

// The default output and backup folders come from this with a slash appended, giving
// "/opt/orvelo/" as ExpectDefaultOutput checks.
const QString kExeFolder = "/opt/orvelo";

QByteArray ReadAll(const QString& fileName)
{
    QFile file(fileName);
    // A file that cannot be opened reads as empty bytes, so a comparison with the earlier content
    // still fails cleanly rather than crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Arguments follow the TReader aggregate order: SiraNo, Ip, Port, CihazNo, Sifre, ModelText.
TReader Reader(int siraNo, const QString& ip, int port, int cihazNo, int sifre, const QString& model)
{
    return TReader{siraNo, ip, port, cihazNo, sifre, model};
}

class SettingsFileTest : public ::testing::Test
{
protected:
    // Each test gets a fresh temporary folder, so this one name is the only file expected there,
    // as the failed-write test checks.
    QString FileName() const { return m_dir.filePath("Orvelo_Aktarim.ini"); }
    // A new TSettingsFile is built for every call, so nothing can pass from a Save to a later Load
    // except through the file itself; withInput false is the edition without the INPUT keys.
    TSettingsFile File(bool withInput = true) const
    {
        return TSettingsFile(FileName(), kExeFolder, withInput);
    }

    QTemporaryDir m_dir;
};

// --- Reading ----------------------------------------------------------------------------------

struct LoadCase
{
    // Becomes the suffix of the generated test name, so it must be unique and usable as a gtest
    // name.
    const char* name;
    const char* content; // nullptr: no file at all
    std::function<void(const TSettings&)> check;
};

// Defaults expected when the OUTPUT and INPUT keys are absent: both folders are the executable
// folder with a trailing slash, and the input keys are empty.
void ExpectDefaultOutput(const TSettings& s)
{
    EXPECT_EQ(s.path, "/opt/orvelo/");
    EXPECT_EQ(s.pathFile, "data.txt");
    EXPECT_EQ(s.backup, "/opt/orvelo/");
    EXPECT_EQ(s.backupFile, "backup.txt");
    EXPECT_FALSE(s.scSil);
    EXPECT_EQ(s.csvFile, "");
    EXPECT_EQ(s.txtFile, "");
    EXPECT_EQ(s.csvFilePath, "");
}

const LoadCase kLoadCases[] = {
    {"MissingFile", nullptr,
     [](const TSettings& s) {
         // With no file at all, exactly one reader exists and it equals a default-built TReader.
         ASSERT_EQ(s.readers.size(), 1u);
         EXPECT_EQ(s.readers[0], TReader());
         // Spells out the default reader's values so a change to TReader's defaults shows up here.
         EXPECT_EQ(s.readers[0], Reader(1, "192.168.1.225", 5500, 1, 0, ""));
         ExpectDefaultOutput(s);
     }},
    {"EmptyFile", "",
     [](const TSettings& s) {
         ASSERT_EQ(s.readers.size(), 1u);
         EXPECT_EQ(s.readers[0], TReader());
         ExpectDefaultOutput(s);
     }},
    {"CountZero", "[READERS]\ncount=0\n[READER_1]\nIP=127.0.0.1\n",
     [](const TSettings& s) {
         // A count below one still yields one reader, read from READER_1; the neighbouring cases
         // expect a negative or non-numeric count to give one reader and a huge count to be capped
         // at 10000.
         ASSERT_EQ(s.readers.size(), 1u);
         EXPECT_EQ(s.readers[0].Ip, "127.0.0.1");
     }},
    {"CountNegative", "[READERS]\ncount=-7\n", [](const TSettings& s) { EXPECT_EQ(s.readers.size(), 1u); }},
    {"CountAbsurdlyLarge", "[READERS]\ncount=2000000000\n",
     [](const TSettings& s) { EXPECT_EQ(s.readers.size(), 10000u); }},
    {"CountNotANumber", "[READERS]\ncount=drei\n",
     [](const TSettings& s) { EXPECT_EQ(s.readers.size(), 1u); }},
    {"CountThreeOneSection", "[READERS]\ncount=3\n[READER_1]\nsiraNo=7\nIP=127.1.1.1\nPort=4370\n",
     [](const TSettings& s) {
         // The count decides the list size, not the sections present: READER_2 and READER_3 are
         // missing, so they come out as default readers, and the unset cihazNo and sifre of the
         // first keep 1 and 0.
         ASSERT_EQ(s.readers.size(), 3u);
         EXPECT_EQ(s.readers[0], Reader(7, "127.1.1.1", 4370, 1, 0, ""));
         EXPECT_EQ(s.readers[1], TReader());
         EXPECT_EQ(s.readers[2], TReader());
     }},
    {"LettersInNumbers", "[READER_1]\nPort=abc\nsiraNo=12x\ncihazNo= 4 \nsifre=\n",
     [](const TSettings& s) {
         // A value that is not a whole number falls back to the default: "abc" gives port 5500 and
         // "12x" gives siraNo 1, while " 4 " is trimmed to 4 and an empty sifre gives 0.
         EXPECT_EQ(s.readers[0].Port, 5500);
         EXPECT_EQ(s.readers[0].SiraNo, 1);
         EXPECT_EQ(s.readers[0].CihazNo, 4);
         EXPECT_EQ(s.readers[0].Sifre, 0);
     }},
    {"NamesIgnoreCase",
     "[readers]\nCOUNT=2\n[Reader_2]\nip=127.0.0.2\nport=81\n[output]\nPATHFILE=x.txt\nscsil=1\n",
     [](const TSettings& s) {
         // Section and key names match regardless of case: [readers], COUNT, [Reader_2], port and
         // scsil are all read.
         ASSERT_EQ(s.readers.size(), 2u);
         EXPECT_EQ(s.readers[1].Ip, "127.0.0.2");
         EXPECT_EQ(s.readers[1].Port, 81);
         EXPECT_EQ(s.pathFile, "x.txt");
         EXPECT_TRUE(s.scSil);
     }},
    {"AnyNonZeroIsTrue", "[OUTPUT]\nscSil=-3\n", [](const TSettings& s) { EXPECT_TRUE(s.scSil); }},
    {"AdministrationHiddenByDefault", "[OUTPUT]\nscSil=1\n",
     [](const TSettings& s) { EXPECT_FALSE(s.yonetim); }},
    {"AdministrationShownByYonetim", "[OPTIONS]\nyonetim=1\n",
     [](const TSettings& s) { EXPECT_TRUE(s.yonetim); }},
    {"BooleanNotANumberIsFalse", "[OUTPUT]\nscSil=yes\n", [](const TSettings& s) { EXPECT_FALSE(s.scSil); }},
    {"EmptyTextStaysEmpty", "[OUTPUT]\npath=\npathFile=\n[READER_1]\nIP=\n",
     [](const TSettings& s) {
         // A key that is present but empty reads as empty text, not as the default, while the
         // absent backup key keeps its default.
         EXPECT_EQ(s.path, "");
         EXPECT_EQ(s.pathFile, "");
         EXPECT_EQ(s.readers[0].Ip, "");
         EXPECT_EQ(s.backup, "/opt/orvelo/");
     }},
    {"Windows1254Text",
     "[OUTPUT]\npath=C:\\Veri\\\xDE"
     "irket\\\n[READER_1]\nmodel=R\xF6le G\xFC\xE7l\xFC \xDD\xFE\n",
     [](const TSettings& s) {
         // Single-byte text that is not UTF-8 is expected to read as the Turkish strings shown.
         EXPECT_EQ(s.path, QString::fromUtf8("C:\\Veri\\Şirket\\"));
         EXPECT_EQ(s.readers[0].ModelText, QString::fromUtf8("Röle Güçlü İş"));
     }},
    {"Utf8Text",
     "\xEF\xBB\xBF[OUTPUT]\npath=/srv/\xC5\x9F"
     "irket/\n",
     [](const TSettings& s) { EXPECT_EQ(s.path, QString::fromUtf8("/srv/şirket/")); }},
};

// Combines the temporary-folder fixture with the LoadCase parameter.
class SettingsLoadTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(SettingsLoadTest, Reads)
{
    // A null content means the file is never created, which is the MissingFile case.
    if (GetParam().content)
        WriteAll(FileName(), GetParam().content);
    GetParam().check(File().Load());
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- Writing ----------------------------------------------------------------------------------

TSettings SampleSettings()
{
    // Built to stress the writer: non-ASCII text, an '=' inside a value, backslash paths, spaces
    // around an IP and the int extremes.
    TSettings s;
    s.path = "/srv/veri/";
    s.pathFile = QString::fromUtf8("aktarım.txt");
    s.backup = "C:\\Yedek\\";
    s.backupFile = "yedek=1.txt";
    s.scSil = true;
    s.csvFile = "/srv/liste.csv";
    s.txtFile = "/srv/liste.txt";
    s.csvFilePath = "/srv/";
    // The IP keeps its surrounding spaces through a save and load, since ExpectSame compares
    // readers exactly; the smallest int is written as -2147483647 - 1 because 2147483648 does not
    // fit in an int literal.
    s.readers = {Reader(1, "127.0.0.1", 5500, 1, 0, "Role VAR"), Reader(-4, " 127.0.0.2 ", 0, 99, 123456, ""),
                 Reader(2147483647, "host.local", -1, -2147483647 - 1, -5, QString::fromUtf8("Röle ÇĞİÖŞÜ"))};
    return s;
}

// Leaves out yonetim on purpose: Save never writes it, so it cannot be expected to round-trip.
void ExpectSame(const TSettings& a, const TSettings& b)
{
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.pathFile, b.pathFile);
    EXPECT_EQ(a.backup, b.backup);
    EXPECT_EQ(a.backupFile, b.backupFile);
    EXPECT_EQ(a.scSil, b.scSil);
    EXPECT_EQ(a.csvFile, b.csvFile);
    EXPECT_EQ(a.txtFile, b.txtFile);
    EXPECT_EQ(a.csvFilePath, b.csvFilePath);
    EXPECT_EQ(a.readers, b.readers);
}

TEST_F(SettingsFileTest, EveryFieldSurvivesSaveAndLoad)
{
    const TSettings saved = SampleSettings();
    File().Save(saved);
    ExpectSame(File().Load(), saved);
    // A second save of what was read changes nothing in the file.
    const QByteArray first = ReadAll(FileName());
    // Saving what was just loaded must give the same bytes, so a save with no changes does not
    // rewrite the file's form.
    File().Save(File().Load());
    EXPECT_EQ(ReadAll(FileName()), first);
}

TEST_F(SettingsFileTest, HoldingPasswordsItIsReadableByItsOwnerOnly)
{
    // Masks with 07777 so only the permission and special bits are compared.
    const auto mode = [&] {
        struct stat info = {};
        EXPECT_EQ(::stat(QFile::encodeName(FileName()).constData(), &info), 0);
        return info.st_mode & 07777;
    };
    File().Save(SampleSettings()); // a new file
    EXPECT_EQ(mode(), 0600u);
    // Loosens the existing file to 0644 to show that Save narrows an existing file to 0600, not
    // only a new one.
    ASSERT_TRUE(QFile::setPermissions(FileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                      QFile::ReadOther)); // an older copy, 0644
    File().Save(SampleSettings());
    EXPECT_EQ(mode(), 0600u);
}

// A settings file reached through a link is replaced where the link points, owner-only there, and
// the link is kept.
TEST_F(SettingsFileTest, ThroughALinkItIsReplacedWhereTheLinkPoints)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("kept"));
    const QString target = m_dir.filePath("kept/settings.ini");
    WriteAll(target, "[OUTPUT]\npathFile=old.txt\n");
    ASSERT_TRUE(QFile::link(target, FileName()));
    File().Save(SampleSettings());
    EXPECT_TRUE(QFileInfo(FileName()).isSymLink());
    // The 0x0FFF mask drops Qt's Owner flags and keeps the User, Group and Other bits, so the
    // target must be read and write for its user only.
    EXPECT_EQ(QFileInfo(target).permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    ExpectSame(TSettingsFile(target, kExeFolder, true).Load(), SampleSettings());
    // Only the target remains in its folder: no temporary or backup copy is left beside it.
    EXPECT_EQ(QDir(m_dir.filePath("kept")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"settings.ini"});
}

TEST_F(SettingsFileTest, TheAdministrationKeyIsNeverWrittenNorRemoved)
{
    File().Save(SampleSettings());
    // yonetim stays out of the file even after a save with it set true.
    EXPECT_FALSE(ReadAll(FileName()).contains("yonetim"));
    TSettings shown = SampleSettings();
    shown.yonetim = true;
    File().Save(shown);
    EXPECT_FALSE(ReadAll(FileName()).contains("yonetim"));

    // The key can only come from a hand edit; a later save with yonetim false must leave it in
    // place.
    WriteAll(FileName(), ReadAll(FileName()) + "[OPTIONS]\nyonetim=1\n");
    TSettings loaded = File().Load();
    ASSERT_TRUE(loaded.yonetim);
    loaded.yonetim = false;
    File().Save(loaded);
    EXPECT_TRUE(File().Load().yonetim);
}

TEST_F(SettingsFileTest, NewFileHasSectionsInOrderAndPlainKeys)
{
    File().Save(SampleSettings());
    const QByteArray text = ReadAll(FileName());
    const QByteArrayList order = {"[READERS]",  "[OUTPUT]",   "[INPUT]",
                                  "[READER_1]", "[READER_2]", "[READER_3]"};
    // Starting at -1 means the first section must be found at all, since a missing one gives -1
    // and fails the comparison.
    qsizetype last = -1;
    for (const QByteArray& section : order) {
        const qsizetype at = text.indexOf(section);
        EXPECT_GT(at, last) << section.constData();
        last = at;
    }
    EXPECT_TRUE(text.contains("count=3\n"));
    EXPECT_TRUE(text.contains("scSil=1\n"));
    EXPECT_TRUE(text.contains("siraNo=-4\n"));
    EXPECT_TRUE(text.contains("backup=C:\\Yedek\\\n"));
    // A new file holds its text as UTF-8.
    EXPECT_TRUE(text.contains(QString::fromUtf8("pathFile=aktarım.txt\n").toUtf8()));
    // Keys are written as key=value with no spaces around the equals sign.
    EXPECT_FALSE(text.contains(" = "));
}

TEST_F(SettingsFileTest, EarlierEditionWritesNoInputKeys)
{
    // Without input support, the INPUT section and its keys are never written, while the other
    // sections still are.
    File(false).Save(SampleSettings());
    const QByteArray text = ReadAll(FileName());
    EXPECT_FALSE(text.contains("[INPUT]"));
    EXPECT_FALSE(text.contains("csvFile"));
    EXPECT_TRUE(text.contains("[OUTPUT]"));
    EXPECT_TRUE(text.contains("[READER_3]"));
}

TEST_F(SettingsFileTest, ShrinkingKeepsTheHigherSectionUnread)
{
    TSettings s = SampleSettings();
    File().Save(s);
    s.readers.pop_back();
    File().Save(s);
    const QByteArray text = ReadAll(FileName());
    EXPECT_TRUE(text.contains("count=2\n"));
    // Shrinking rewrites the count to 2 but leaves READER_3 in the file, and Load ignores it
    // because of the count.
    EXPECT_TRUE(text.contains("[READER_3]"));
    EXPECT_TRUE(text.contains("IP=host.local"));
    EXPECT_EQ(File().Load().readers, s.readers);
}

TEST_F(SettingsFileTest, DeletingTheOnlyReaderWritesCountZeroAndReadsItBack)
{
    TSettings s;
    s.readers = {Reader(1, "127.9.9.9", 81, 2, 3, "Role YOK")};
    File().Save(s);
    s.readers.clear();
    File().Save(s);
    // An empty reader list is saved as count=0, and READER_1 stays behind, so loading gives back
    // that one reader, as in the CountZero case.
    EXPECT_TRUE(ReadAll(FileName()).contains("count=0\n"));
    const TSettings loaded = File().Load();
    ASSERT_EQ(loaded.readers.size(), 1u);
    EXPECT_EQ(loaded.readers[0], Reader(1, "127.9.9.9", 81, 2, 3, "Role YOK"));
}

TEST_F(SettingsFileTest, RemovingStaleReadersTakesOnlyNumberedReaderSectionsAboveTheCount)
{
    WriteAll(FileName(),
             "[READERS]\ncount=3\n[READER_1]\nIP=127.0.0.1\n[reader_2]\nIP=127.0.0.2\nsifre=22\n"
             "[Reader_3]\nIP=127.0.0.3\nsifre=33\n[READER_X]\nnote=kept\n[READERSX]\nnote=kept too\n");
    TSettings s = File().Load();
    // Keeping one reader makes the count 1, so sections numbered 2 and 3 are stale whatever the
    // case of their names.
    s.readers.resize(1);
    File().Save(s, TStaleReaders::Remove);
    const QByteArray text = ReadAll(FileName());
    EXPECT_TRUE(text.contains("IP=127.0.0.1"));
    for (const char* gone : {"127.0.0.2", "sifre=22", "127.0.0.3", "sifre=33"})
        EXPECT_FALSE(text.contains(gone)) << gone << " in\n" << text.constData();
    // Sections whose names only look like reader sections, such as READER_X and READERSX, survive
    // the removal.
    EXPECT_TRUE(text.contains("note=kept\n") && text.contains("note=kept too")) << text.constData();
}

TEST_F(SettingsFileTest, WindowsFileKeepsItsFormAndEverythingUnknown)
{
    // As the Windows program left it: CR LF, no blanks, backslash paths, Windows-1254 text,
    // a comment and a key of someone else's.
    const QByteArray original =
        "; kurulumda yazildi\r\n"
        "[READERS]\r\ncount=1\r\n"
        "[OUTPUT]\r\npath=C:\\Program Files\\Orvelo\\\r\npathFile=data.txt\r\n"
        "backup=\\\\sunucu\\yedek\\\r\nbackupFile=backup.txt\r\nscSil=0\r\n"
        "lisans=ABC-123\r\n"
        "[INPUT]\r\ncsvFile=\r\ntxtFile=\r\ncsvFilePath=D:\\Listeler\\\r\n"
        "[READER_1]\r\nsiraNo=1\r\nIP=127.0.0.50\r\nPort=5500\r\ncihazNo=1\r\nsifre=0\r\n"
        "model=Role VAR\r\n"
        "[READER_2]\r\nsiraNo=2\r\nIP=127.0.0.51\r\n"
        "[EKRAN]\r\n; pencere\r\nsol=10\r\n";
    WriteAll(FileName(), original);

    TSettings s = File().Load();
    EXPECT_EQ(s.path, "C:\\Program Files\\Orvelo\\");
    EXPECT_EQ(s.backup, "\\\\sunucu\\yedek\\");
    EXPECT_EQ(s.csvFilePath, "D:\\Listeler\\");
    // count=1 means READER_2 is in the file but not read.
    ASSERT_EQ(s.readers.size(), 1u);
    EXPECT_EQ(s.readers[0], Reader(1, "127.0.0.50", 5500, 1, 0, "Role VAR"));

    s.pathFile = "aktar.txt";
    File().Save(s);
    const QByteArray saved = ReadAll(FileName());
    // Removing every CR LF pair and finding any bare LF left would mean a line was rewritten with
    // a Unix ending.
    EXPECT_FALSE(QByteArray(saved).replace("\r\n", "").contains('\n')) << "a line lost its CR";
    // The comments, the unknown key, the unread and unknown sections and the untouched backslash
    // path all survive; the changed key keeps its CR LF ending.
    for (const char* kept : {"; kurulumda yazildi\r\n", "lisans=ABC-123\r\n", "[READER_2]\r\n",
                             "IP=127.0.0.51\r\n", "[EKRAN]\r\n", "; pencere\r\n", "sol=10\r\n",
                             "pathFile=aktar.txt\r\n", "path=C:\\Program Files\\Orvelo\\\r\n"})
        EXPECT_TRUE(saved.contains(kept)) << kept;
    ExpectSame(File().Load(), s);
}

TEST_F(SettingsFileTest, KeysKeepTheirSpellingWhenUpdated)
{
    WriteAll(FileName(), "[readers]\nCOUNT=1\n[Reader_1]\nip=127.0.0.1\n");
    TSettings s = File().Load();
    s.readers[0].Ip = "127.0.0.9";
    File().Save(s);
    const QByteArray text = ReadAll(FileName());
    // The updated key keeps the file's lowercase spelling, and no second READER_1 section is added
    // in another spelling.
    EXPECT_TRUE(text.contains("ip=127.0.0.9\n")) << text.constData();
    EXPECT_FALSE(text.contains("IP="));
    EXPECT_EQ(text.count("[READER_1]") + text.count("[Reader_1]"), 1);
}

TEST_F(SettingsFileTest, UnwritableFileRaisesAndKeepsTheOldFile)
{
    File().Save(SampleSettings());
    const QByteArray before = ReadAll(FileName());

    // A file size limit makes the write fail the way a full disk does, for root too.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is set to the current file's size, and the 500-character pathFile makes the new
    // content larger, so the write must fail partway.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(before.size());
    setrlimit(RLIMIT_FSIZE, &small);
    TSettings bigger = SampleSettings();
    bigger.pathFile = QString(500, 'x');
    std::string message;
    try {
        File().Save(bigger);
    } catch (const ESettingsWriteError& error) {
        message = error.what();
    }
    // Restored before any check so that the rest of the run is not held to the small limit.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_EQ(message, "Unable to write to " + FileName().toStdString());
    // The failed save leaves the old content byte for byte and no other file in the folder.
    EXPECT_EQ(ReadAll(FileName()), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Orvelo_Aktarim.ini"});
}

TEST_F(SettingsFileTest, GarbageReadsAsDefaultsAndIsKeptOnSave)
{
    // Random bytes with NULs and line ends: nothing may crash, every value falls back or reads.
    std::mt19937 random(7);
    // A fixed seed of 7 makes the twenty rounds of random bytes the same on every run.
    for (int round = 0; round < 20; ++round) {
        QByteArray garbage(4096, '\0');
        for (char& c : garbage)
            c = static_cast<char>(random() % 256);
        // The inserted text is exactly 12 bytes, so the buffer stays 4096 long; it puts a READERS
        // header and the start of a key at a different offset each round, such as 500 in round 5.
        garbage.replace(100 * round % 4000, 12, "\n[READERS]\nc");
        WriteAll(FileName(), garbage);
        const TSettings loaded = File().Load();
        // Whatever the bytes, at least one reader is loaded.
        EXPECT_GE(loaded.readers.size(), 1u);
        // Saving and reloading garbage must give back what was first loaded.
        File().Save(loaded);
        ExpectSame(File().Load(), loaded);
    }
}

TEST_F(SettingsFileTest, SettingsFileThatCannotBeReadIsNotOverwritten)
{
    // A folder where the file should be: nothing can be read, so nothing may be written over it.
    QDir(m_dir.path()).mkdir("Orvelo_Aktarim.ini");
    // A folder at the file's path reads as defaults, but Save must throw rather than replace it.
    EXPECT_EQ(File().Load().readers.size(), 1u);
    EXPECT_THROW(File().Save(SampleSettings()), ESettingsWriteError);
}

TEST(SettingsFileName, IsTheExecutableWithIni)
{
    // ".ini" replaces only the last suffix of the file name, or is appended when there is none;
    // dots in folder names are ignored, so "x.y.z" becomes "x.y.ini".
    EXPECT_EQ(TSettingsFile::FileNameForExecutable("/opt/orvelo/Orvelo_Aktarim"),
              "/opt/orvelo/Orvelo_Aktarim.ini");
    EXPECT_EQ(TSettingsFile::FileNameForExecutable("/opt/a.b/Aktar.exe"), "/opt/a.b/Aktar.ini");
    EXPECT_EQ(TSettingsFile::FileNameForExecutable("/opt/a.b/x.y.z"), "/opt/a.b/x.y.ini");
}

} // namespace
