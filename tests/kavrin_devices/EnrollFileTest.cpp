// Enrollment files: complete user records survive a save and an open; anything but an intact file
// of the right kind is refused without touching the records the caller holds.
#include "kavrin_devices/EnrollFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

namespace {

// The fingerprint data is 498 bytes per finger (10 fingers give 4980), filled with a pattern that
// depends on the index and the finger count, so the records differ.
IEnrollExtPtr Enroll(const QString& userID, int type, const QString& password, const QString& card,
                     int fingers)
{
    auto enroll = std::make_shared<IEnrollExt>();
    enroll->UserID = userID;
    enroll->EnrollType = type;
    enroll->Password = password;
    enroll->CardID = card;
    ByteArray fingerprint(static_cast<std::size_t>(fingers) * 498);
    for (std::size_t i = 0; i < fingerprint.size(); ++i) {
        fingerprint[i] = static_cast<std::uint8_t>(i * 31 + fingers);
    }
    enroll->SetFingerprintData(fingerprint);
    return enroll;
}

// The three users cover a full record with non-ASCII text and two enrollments, a newly created
// user holding one empty enrollment, and a user with none and a negative privilege.
std::vector<IUserExtPtr> SampleUsers()
{
    auto first = std::make_shared<IUserExt>();
    first->Privilege = 8;
    first->UserID = QStringLiteral("12");
    first->UserName = QStringLiteral("Şükrü Öğüt");
    first->ExtInfo = QStringLiteral("Muhasebe");
    first->Enrolls = {
        Enroll(QStringLiteral("12"), 0x0C03, QStringLiteral("4711"), QStringLiteral("0012345678"), 10),
        Enroll(QStringLiteral("12"), 9, QString(), QString(), 1)};
    auto second = CoUserExt::Create(); // as new: one empty enrollment record
    second->UserID = QStringLiteral("7");
    second->Privilege = 1;
    auto third = std::make_shared<IUserExt>(); // no enrollment record at all
    third->UserID = QStringLiteral("99999999");
    third->Privilege = -5;
    return {first, second, third};
}

// Fields are compared one by one, each enrollment in order. The ASSERT on the count ends the
// comparison before indexing past a shorter list.
void ExpectSameUser(const IUserExt& a, const IUserExt& b)
{
    EXPECT_EQ(a.Privilege, b.Privilege);
    EXPECT_EQ(a.UserID, b.UserID);
    EXPECT_EQ(a.UserName, b.UserName);
    EXPECT_EQ(a.ExtInfo, b.ExtInfo);
    ASSERT_EQ(a.Enrolls.size(), b.Enrolls.size());
    for (std::size_t i = 0; i < a.Enrolls.size(); ++i) {
        EXPECT_EQ(a.Enrolls[i]->UserID, b.Enrolls[i]->UserID);
        EXPECT_EQ(a.Enrolls[i]->EnrollType, b.Enrolls[i]->EnrollType);
        EXPECT_EQ(a.Enrolls[i]->Password, b.Enrolls[i]->Password);
        EXPECT_EQ(a.Enrolls[i]->CardID, b.Enrolls[i]->CardID);
        EXPECT_EQ(a.Enrolls[i]->FingerprintData(), b.Enrolls[i]->FingerprintData());
    }
}

QByteArray ReadFile(const QString& name)
{
    QFile file(name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

void WriteFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file image with a correct digest around a hand-made header and payload, to reach the checks
// that stand behind the digest.
QByteArray Signed(quint16 version, quint16 kind, const QByteArray& payload)
{
    QByteArray image("OAENROLL");
    quint16 v = qToLittleEndian(version), k = qToLittleEndian(kind);
    quint32 n = qToLittleEndian(static_cast<quint32>(payload.size()));
    image.append(reinterpret_cast<const char*>(&v), 2).append(reinterpret_cast<const char*>(&k), 2);
    image.append(reinterpret_cast<const char*>(&n), 4).append(payload);
    return image + QCryptographicHash::hash(image, QCryptographicHash::Sha256);
}

class EnrollFile : public ::testing::Test
{
protected:
    QString Path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    IEnrollFilePtr m_file = CoTq5080EnrollFile::Create();
};

TEST_F(EnrollFile, AllRecordsRoundTrip)
{
    const std::vector<IUserExtPtr> users = SampleUsers();
    ASSERT_TRUE(m_file->SaveAll(Path("AllEnrollData.fpt"), users));

    // read starts with one record; opening replaces it with exactly the three that were saved.
    std::vector<IUserExtPtr> read = {CoUserExt::Create()};
    ASSERT_TRUE(CoTq5080EnrollFile::Create()->OpenAll(Path("AllEnrollData.fpt"), read));
    ASSERT_EQ(read.size(), users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        ExpectSameUser(*read[i], *users[i]);
    }

    // An empty list saves, and opening it empties the caller's vector.
    ASSERT_TRUE(m_file->SaveAll(Path("empty.fpt"), {}));
    ASSERT_TRUE(m_file->OpenAll(Path("empty.fpt"), read));
    EXPECT_TRUE(read.empty());
}

TEST_F(EnrollFile, OneRecordRoundTripsIntoTheGivenRecord)
{
    for (const IUserExtPtr& user : SampleUsers()) {
        ASSERT_TRUE(m_file->SaveOne(Path("OD_x.db"), user));
        const IUserExtPtr target = CoUserExt::Create();
        ASSERT_TRUE(m_file->OpenOne(Path("OD_x.db"), target));
        ExpectSameUser(*target, *user);
    }
}

TEST_F(EnrollFile, SavingAgainReplacesTheFile)
{
    const std::vector<IUserExtPtr> users = SampleUsers();
    ASSERT_TRUE(m_file->SaveOne(Path("OD_12.db"), users[0]));
    ASSERT_TRUE(m_file->SaveOne(Path("OD_12.db"), users[1]));
    const IUserExtPtr target = CoUserExt::Create();
    ASSERT_TRUE(m_file->OpenOne(Path("OD_12.db"), target));
    ExpectSameUser(*target, *users[1]);
    // Saving twice leaves only the one file, with no second file beside it.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("OD_12.db")});
}

TEST_F(EnrollFile, WhatCannotBeStoredIsRefused)
{
    std::vector<IUserExtPtr> withHole = SampleUsers();
    // A null entry at index 1 must make the whole save fail.
    withHole.insert(withHole.begin() + 1, nullptr);
    EXPECT_FALSE(m_file->SaveAll(Path("a.fpt"), withHole));
    const IUserExtPtr nullEnroll = CoUserExt::Create();
    nullEnroll->Enrolls.push_back(nullptr);
    EXPECT_FALSE(m_file->SaveOne(Path("b.db"), nullEnroll));
    EXPECT_FALSE(m_file->SaveOne(Path("c.db"), nullptr));
    // A missing folder is not created, so the save fails.
    EXPECT_FALSE(m_file->SaveAll(Path("missing/folder/d.fpt"), SampleUsers()));
    // None of the failed saves left a file behind.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(m_file->OpenOne(Path("c.db"), nullptr));
}

TEST_F(EnrollFile, BadFilesAreRefusedAndLeaveTheRecordsAlone)
{
    ASSERT_TRUE(m_file->SaveAll(Path("all.fpt"), SampleUsers()));
    ASSERT_TRUE(m_file->SaveOne(Path("one.db"), SampleUsers()[0]));
    const QByteArray all = ReadFile(Path("all.fpt"));
    const QByteArray one = ReadFile(Path("one.db"));

    // Removing the 16-byte header and the 32-byte digest leaves the bare payload.
    QByteArray payloadOfOne = one.mid(16, one.size() - 48);
    QByteArray twoUsers = payloadOfOne;
    twoUsers[0] = 2;
    QByteArray forgedLength = payloadOfOne;
    forgedLength[8] = '\xFF'; // length of the user ID text
    forgedLength[9] = '\xFF';
    forgedLength[10] = '\xFF';
    // The four bytes read 0x7FFFFFFF in little-endian, the largest positive 32-bit value.
    forgedLength[11] = '\x7F';

    struct TBad
    {
        const char* What;
        QByteArray Bytes;
    };
    std::vector<TBad> bad = {
        {"empty", QByteArray()},
        {"a fingerprint template", QByteArray(498, '\x11')},
        {"text", QByteArray("AllEnrollData\r\n")},
        {"a byte more", all + '\0'},
        {"wrong version", Signed(2, 1, all.mid(16, all.size() - 48))},
        {"one user announced, two read", Signed(1, 2, twoUsers)},
        {"forged text length", Signed(1, 2, forgedLength)},
        {"payload cut short", Signed(1, 2, payloadOfOne.left(payloadOfOne.size() - 1))},
    };
    // Cut points and flipped bytes spread over header, records and digest.
    const int step = static_cast<int>(all.size() / 61) + 1;
    for (int length = 0; length < all.size(); length += step) {
        bad.push_back({"truncated", all.left(length)});
    }
    for (int at = 3; at < all.size(); at += step) {
        QByteArray flipped = all;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        bad.push_back({"one bit flipped", flipped});
    }

    // A held record with a recognisable ID and one enrollment; every refused open must leave both
    // the vector and this record as they were.
    const std::vector<IUserExtPtr> held = {CoUserExt::Create()};
    held[0]->UserID = QStringLiteral("held");
    for (const TBad& file : bad) {
        WriteFile(Path("bad"), file.Bytes);
        std::vector<IUserExtPtr> records = held;
        EXPECT_FALSE(m_file->OpenAll(Path("bad"), records)) << file.What;
        // The vector still holds the same pointers, so no record was replaced.
        EXPECT_EQ(records, held) << file.What;
        EXPECT_FALSE(m_file->OpenOne(Path("bad"), held[0])) << file.What;
        EXPECT_EQ(held[0]->UserID, QStringLiteral("held")) << file.What;
        ASSERT_EQ(held[0]->Enrolls.size(), 1u) << file.What;
    }

    // Each kind opens only through its own operation.
    std::vector<IUserExtPtr> records = held;
    // A one-user file is not accepted by OpenAll, an all-users file is not accepted by OpenOne,
    // and a missing file is refused too.
    EXPECT_FALSE(m_file->OpenAll(Path("one.db"), records));
    EXPECT_FALSE(m_file->OpenOne(Path("all.fpt"), held[0]));
    EXPECT_FALSE(m_file->OpenAll(Path("no such file"), records));
    EXPECT_EQ(records, held);
    EXPECT_EQ(held[0]->UserID, QStringLiteral("held"));
}

} // namespace
