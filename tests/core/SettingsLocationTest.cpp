// Which settings file a program uses: beside the executable (portable), else the user's
// configuration folder; the same order for the windows and orvelo-aktar. Its data folder
// ("userdata") follows the same order into the user's data folder.
#include "core/SettingsLocation.h"
#include "core/SettingsFile.h"
#include "tests/support/SimProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

enum class TXdg
{
    Set,
    Unset,
    Relative
};
enum class TWhere
{
    Beside,
    XdgConfigHome,
    HomeConfig
};

struct LocationCase
{
    const char* name;
    bool folderWritable;
    bool fileBeside;
    TXdg xdg;
    TWhere expected;
};

const LocationCase kLocationCases[] = {
    {"WritableFolder", true, false, TXdg::Set, TWhere::Beside},
    {"WritableFolderWithFile", true, true, TXdg::Set, TWhere::Beside},
    {"ReadOnlyFolderWithFile", false, true, TXdg::Set, TWhere::Beside},
    {"ReadOnlyFolderXdgSet", false, false, TXdg::Set, TWhere::XdgConfigHome},
    {"ReadOnlyFolderXdgUnset", false, false, TXdg::Unset, TWhere::HomeConfig},
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    {"ReadOnlyFolderXdgRelative", false, false, TXdg::Relative, TWhere::HomeConfig},
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

// A temporary tree with bin/ (the executable's folder), home/, xdg/ and xdg-data/; bin/ is made read-only
// on request and writable again before the tree is removed.
class InstalledTree
{
public:
    InstalledTree()
    {
        for (const char* folder : {"bin", "home", "xdg", "xdg-data"})
            QDir(m_dir.path()).mkdir(folder);
    }
    ~InstalledTree() { SetBinWritable(true); }

    QString Path(const QString& relative) const { return m_dir.filePath(relative); }
    // 0555 holds root back too: the permission bits decide, not only access().
    void SetBinWritable(bool writable) const
    {
        ::chmod(QFile::encodeName(Path("bin")).constData(), writable ? 0755 : 0555);
    }
    QProcessEnvironment Environment(TXdg xdg) const
    {
        QProcessEnvironment environment;
        environment.insert("HOME", Path("home"));
        if (xdg == TXdg::Set) {
            environment.insert("XDG_CONFIG_HOME", Path("xdg"));
            environment.insert("XDG_DATA_HOME", Path("xdg-data"));
        } else if (xdg == TXdg::Relative) {
            environment.insert("XDG_CONFIG_HOME", "xdg");
            environment.insert("XDG_DATA_HOME", "xdg-data");
        }
        return environment;
    }

private:
    QTemporaryDir m_dir;
};

class SettingsLocationTest : public ::testing::TestWithParam<LocationCase>
{
};

TEST_P(SettingsLocationTest, FindsTheFileInOrder)
{
    const LocationCase& c = GetParam();
    InstalledTree tree;
    if (c.fileBeside) {
        QFile file(tree.Path("bin/Velmor_Aktarim.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QDir(tree.Path("bin")).mkdir("userdata"));
    }
    tree.SetBinWritable(c.folderWritable);
    ASSERT_EQ(TSettingsLocation::FolderWritable(tree.Path("bin")), c.folderWritable);

    const QString expected = c.expected == TWhere::Beside ? tree.Path("bin/Velmor_Aktarim.ini")
                             : c.expected == TWhere::XdgConfigHome
                                 ? tree.Path("xdg/Velmor_Aktarim/Velmor_Aktarim.ini")
                                 : tree.Path("home/.config/Velmor_Aktarim/Velmor_Aktarim.ini");
    EXPECT_EQ(TSettingsLocation::Find(tree.Path("bin"), "Velmor_Aktarim", tree.Environment(c.xdg)), expected);

    const QString expectedData = c.expected == TWhere::Beside ? tree.Path("bin/userdata")
                                 : c.expected == TWhere::XdgConfigHome
                                     ? tree.Path("xdg-data/Velmor_Aktarim/userdata")
                                     : tree.Path("home/.local/share/Velmor_Aktarim/userdata");
    EXPECT_EQ(TSettingsLocation::FindDataFolder(tree.Path("bin"), "Velmor_Aktarim", "userdata",
                                                tree.Environment(c.xdg)),
              expectedData);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLocationTest, ::testing::ValuesIn(kLocationCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SettingsLocation, FirstSaveCreatesTheConfigurationFolder)
{
    InstalledTree tree;
    tree.SetBinWritable(false);
    const QString fileName =
        TSettingsLocation::Find(tree.Path("bin"), "Orvelo_Aktarim", tree.Environment(TXdg::Unset));
    const TSettingsFile file(fileName, QFileInfo(fileName).absolutePath());
    TSettings settings = file.Load();
    settings.readers.front().Ip = "127.0.0.7";
    file.Save(settings);

    EXPECT_EQ(TSettingsFile(fileName, tree.Path("bin")).Load().readers.front().Ip, "127.0.0.7");
    EXPECT_FALSE(QFile::exists(tree.Path("bin/Orvelo_Aktarim.ini")));
}

// The window's transfer and backup files: beside the program in the portable layout; when
// installed, in the documents folder the desktop names, not the hidden configuration folder.
TEST(SettingsLocation, InstalledWindowDefaultsItsFilesToTheDocumentsFolder)
{
    InstalledTree tree;
    const QByteArray home = qgetenv("HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(tree.Path("home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tree.Path("xdg")));
    const QString installed = tree.Path("xdg/Orvelo_Aktarim/Orvelo_Aktarim.ini");

    EXPECT_EQ(TSettingsLocation::DefaultOutputFolder(tree.Path("bin/Orvelo_Aktarim.ini"), tree.Path("bin")),
              tree.Path("bin"));
    EXPECT_EQ(TSettingsLocation::DefaultOutputFolder(installed, tree.Path("bin")),
              tree.Path("home/Documents"));
    EXPECT_TRUE(QFileInfo(tree.Path("home/Documents")).isDir());
    QFile userDirs(tree.Path("xdg/user-dirs.dirs"));
    ASSERT_TRUE(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Belgeler\"\n");
    userDirs.close();
    const QString folder = TSettingsLocation::DefaultOutputFolder(installed, tree.Path("bin"));
    EXPECT_EQ(folder, tree.Path("home/Belgeler"));
    const TSettings settings = TSettingsFile(installed, folder).Load();
    EXPECT_EQ(settings.path, folder + '/');
    EXPECT_EQ(settings.backup, folder + '/');

    qputenv("HOME", home);
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
}

// orvelo-aktar installed in a folder it may not write: without --settings it reads the user's
// configuration folder, and says where it looked when nothing is there.
TEST(SettingsLocation, OrveloAktarFallsBackToTheConfigurationFolder)
{
    InstalledTree tree;
    const QString exe = tree.Path("bin/orvelo-aktar");
    ASSERT_TRUE(QFile::copy(FindExe("orvelo-aktar"), exe));
    tree.SetBinWritable(false);
    const QString fileName = tree.Path("xdg/Orvelo_Aktarim/Orvelo_Aktarim.ini");

    const auto run = [&] {
        QProcess process;
        process.setProcessEnvironment(tree.Environment(TXdg::Set));
        process.start(exe, {"status"});
        EXPECT_TRUE(process.waitForFinished(60000));
        return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() +
                                                                    process.readAllStandardError()));
    };

    const auto [missingExit, missingText] = run();
    EXPECT_EQ(missingExit, 2);
    EXPECT_TRUE(missingText.contains(fileName)) << missingText.toStdString();

    const int port = UnusedLocalPort();
    TSettings settings;
    settings.readers = {LocalReader(port)};
    TSettingsFile(fileName, tree.Path("xdg")).Save(settings);
    const auto [exitCode, text] = run();
    EXPECT_EQ(exitCode, 1); // nothing listens there: the reader is reported, not the settings
    EXPECT_TRUE(text.contains(QString("127.0.0.1:%1\tnot reachable").arg(port))) << text.toStdString();
}

} // namespace
