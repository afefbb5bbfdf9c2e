// The login's key exchange against the published known answers, and the sealed frames that
// follow it: a frame opens once, in order, in its own direction and unchanged, or not at all.
#include "kavrin_devices/wire/CPace.h"
#include "kavrin_devices/wire/SealedChannel.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Kavrin_Devices_TLB;

namespace {

// Turns hex text into raw bytes for the expected values below.
QByteArray Hex(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// The CFRG draft's ristretto255 + SHA-512 test vector (inputs and every intermediate value).
struct TVector
{
    // ya and yb are passed as each side's last constructor argument, so each share is fixed and
    // can be compared with an expected value.
    QByteArray prs = "Password";
    QByteArray ci = Hex("0b415f696e69746961746f720b425f726573706f6e646572");
    QByteArray sid = Hex("7e4b4791d6a8ef019b936c79fb7f2c57");
    QByteArray adA = "ADa";
    QByteArray adB = "ADb";
    QByteArray ya = Hex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
    QByteArray yb = Hex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");
};

TEST(CPace, ReproducesThePublishedKnownAnswers)
{
    const TVector v;
    // The length prefix is written seven bits per byte, low bits first, with the high bit marking
    // that more follow. 0 gives 00, 4 gives 04, and 128 gives 80 01: the low seven bits are zero
    // with the high bit set, then 1.
    EXPECT_EQ(TCPace::PrependLen("").toHex(), "00");
    EXPECT_EQ(TCPace::PrependLen("1234").toHex(), "0431323334");
    EXPECT_EQ(TCPace::PrependLen(QByteArray(128, 'x')).left(2).toHex(), "8001");
    EXPECT_EQ(TCPace::GeneratorString(v.prs, v.ci, v.sid).size(), 170);

    // Both sides take the same password, channel identifier and session id; they differ in role,
    // associated data and fixed scalar.
    TCPace a(TCPace::TRole::Initiator, v.prs, v.ci, v.sid, v.adA, v.ya);
    TCPace b(TCPace::TRole::Responder, v.prs, v.ci, v.sid, v.adB, v.yb);
    EXPECT_EQ(a.Generator().toHex(), "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");
    EXPECT_EQ(a.Share().toHex(), "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
    EXPECT_EQ(b.Share().toHex(), "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");
    // Finish takes the peer's share and the peer's associated data, and returns true when the
    // share is accepted.
    ASSERT_TRUE(a.Finish(b.Share(), v.adB));
    ASSERT_TRUE(b.Finish(a.Share(), v.adA));
    EXPECT_EQ(a.SharedSecretForTest().toHex(),
              "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    EXPECT_EQ(b.SharedSecretForTest(), a.SharedSecretForTest());
    // Isk is a fixed-size array of IskSize bytes; it is wrapped in a QByteArray only to compare it
    // as hex.
    const QByteArray isk(reinterpret_cast<const char*>(a.Isk().data()), TCPace::IskSize);
    EXPECT_EQ(isk.toHex(),
              "b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dcae7b35cd2b38950a39dfd5d4a7916461"
              "4c2984f7daa460b588c1e80c3fa2068af7900447");
    EXPECT_EQ(a.Isk(), b.Isk());

    // Key confirmation: each side's tag checks at the other, and nothing else does.
    EXPECT_TRUE(a.PeerTagValid(b.OwnTag()));
    EXPECT_TRUE(b.PeerTagValid(a.OwnTag()));
    // A side's own tag must fail at that same side, so the tags depend on role. The two checks
    // below refuse a tag with one bit flipped at byte 5 and a tag cut to 32 bytes.
    EXPECT_FALSE(a.PeerTagValid(a.OwnTag())) << "a reflected tag must not pass";
    QByteArray bent = b.OwnTag();
    bent[5] = char(bent[5] ^ 0x20);
    EXPECT_FALSE(a.PeerTagValid(bent));
    EXPECT_FALSE(a.PeerTagValid(b.OwnTag().left(32)));
}

// A share that fails Finish leaves no own tag, and no peer tag passes, even one of the right size,
// so a failed exchange can never be confirmed.
TEST(CPace, RefusesSharesThatFixTheKeyOrDoNotDecode)
{
    const TVector v;
    const QByteArray bad[] = {QByteArray(32, '\0'),       // the identity
                              QByteArray(32, char(0xff)), // no point decodes from it
                              QByteArray(31, '\x01')};
    for (const QByteArray& share : bad) {
        TCPace a(TCPace::TRole::Initiator, v.prs, v.ci, v.sid, v.adA);
        EXPECT_FALSE(a.Finish(share, v.adB)) << share.toHex().toStdString();
        EXPECT_TRUE(a.OwnTag().isEmpty());
        EXPECT_FALSE(a.PeerTagValid(QByteArray(TCPace::TagSize, '\0')));
    }
}

// The program side always uses password " 04321 " and device 3. Since the "same" case must agree,
// " 04321 " and "4321" give the same password input.
TEST(CPace, ADifferentPasswordOrDeviceNumberFailsTheConfirmation)
{
    // A session id made of two fresh parts, shared by both sides of every case.
    const QByteArray sid = TWireLogin::NewSidPart() + TWireLogin::NewSidPart();
    struct TCase
    {
        const char* name;
        QString terminalPassword;
        int terminalDevice;
        bool agrees;
    } const cases[] = {
        {"same", "4321", 3, true}, {"other password", "4320", 3, false}, {"other device", "4321", 4, false}};
    for (const TCase& c : cases) {
        TCPace program(TCPace::TRole::Initiator, TWireLogin::PasswordInput(" 04321 "),
                       TWireLogin::ChannelIdentifier(2, 3), sid, TWireLogin::ProgramAd());
        TCPace terminal(TCPace::TRole::Responder, TWireLogin::PasswordInput(c.terminalPassword),
                        TWireLogin::ChannelIdentifier(2, c.terminalDevice), sid, TWireLogin::TerminalAd());
        // Finish succeeds even with a wrong password or device; the mismatch shows only when the
        // tags are checked.
        ASSERT_TRUE(program.Finish(terminal.Share(), TWireLogin::TerminalAd()));
        ASSERT_TRUE(terminal.Finish(program.Share(), TWireLogin::ProgramAd()));
        EXPECT_EQ(program.PeerTagValid(terminal.OwnTag()), c.agrees) << c.name;
        EXPECT_EQ(terminal.PeerTagValid(program.OwnTag()), c.agrees) << c.name;
    }
}

class SealedChannelTest : public ::testing::Test
{
protected:
    // Both channels start from the same key, one for each side, so each can open what the other
    // seals.
    void SetUp() override
    {
        isk.fill(0x5a);
        program.Start(isk, TSealedChannel::TSide::Program);
        terminal.Start(isk, TSealedChannel::TSide::Terminal);
    }

    std::array<unsigned char, TCPace::IskSize> isk{};
    TSealedChannel program;
    TSealedChannel terminal;
};

TEST_F(SealedChannelTest, FramesOpenOnceInOrderInTheirOwnDirectionOnly)
{
    const QByteArray first = program.Seal("call one");
    const QByteArray second = program.Seal("call two");
    // The eight-character call becomes eight bytes followed by the tag, so sealing adds only the
    // tag.
    EXPECT_EQ(first.size(), 8 + TSealedChannel::TagSize);
    EXPECT_FALSE(first.contains("call"));
    EXPECT_NE(first.left(8), second.left(8)) << "each frame has its own nonce";

    struct TCase
    {
        const char* name;
        std::function<QByteArray()> arriving; // what reaches the terminal after `first` was opened
        bool opens;
    } const cases[] = {
        {"the next frame", [&] { return second; }, true},
        {"the same frame again", [&] { return first; }, false},
        {"a changed frame",
         [&] {
             QByteArray bent = second;
             bent[3] = char(bent[3] ^ 0x01);
             return bent;
         },
         false},
        {"a frame cut short", [&] { return second.chopped(1); }, false},
        {"a frame from the terminal's own direction", [&] { return terminal.Seal("call two"); }, false},
    };
    // A fresh receiver opens the first frame in each case, so it then expects the second frame,
    // and only the frame from the case arrives after it.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSealedChannel receiver;
        receiver.Start(isk, TSealedChannel::TSide::Terminal);
        QByteArray one = first;
        ASSERT_TRUE(receiver.Open(one));
        EXPECT_EQ(one, "call one");
        QByteArray frame = c.arriving();
        EXPECT_EQ(receiver.Open(frame), c.opens);
        if (c.opens) {
            EXPECT_EQ(frame, "call two");
        }
    }

    // Out of order: the second frame first.
    QByteArray early = second;
    // This terminal has not opened the first frame, so the second one arrives out of order and is
    // refused.
    EXPECT_FALSE(terminal.Open(early));
    // Another session's keys open nothing.
    std::array<unsigned char, TCPace::IskSize> otherIsk{};
    otherIsk.fill(0x5b);
    TSealedChannel stranger;
    stranger.Start(otherIsk, TSealedChannel::TSide::Terminal);
    QByteArray copy = first;
    EXPECT_FALSE(stranger.Open(copy));
}

// A frame opened piece by piece as it arrives gives what the one-shot Open gives, whatever the
// pieces, and a changed byte anywhere (ciphertext, tag, or the header's length) still fails it.
TEST_F(SealedChannelTest, AFrameOpenedAsItArrivesMatchesTheOneShotOpen)
{
    // This feeds the frame to a TOpening in growing pieces. It checks that the deciphered count
    // never goes backward and never passes the bytes that have arrived. Finish reports the plain
    // size; the plain text is read back from body, which is taken by value so each call works on
    // its own copy.
    const auto opened = [](TSealedChannel& receiver, QByteArray body, const std::vector<std::size_t>& pieces,
                           QByteArray& plain) {
        auto* bytes = reinterpret_cast<unsigned char*>(body.data());
        TSealedChannel::TOpening opening(receiver, bytes, std::size_t(body.size()));
        std::size_t in = 0, deciphered = 0;
        for (const std::size_t piece : pieces) {
            in = std::min(in + piece, std::size_t(body.size()));
            const std::size_t now = opening.Arrived(in);
            EXPECT_GE(now, deciphered);
            EXPECT_LE(now, in);
            deciphered = now;
        }
        std::size_t plainSize = 0;
        if (!opening.Finish(plainSize))
            return false;
        plain = QByteArray(body.constData(), qsizetype(plainSize));
        return true;
    };
    QByteArray payload(200000, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 + i / 251);
    // The piece tables are: everything at once; small growing pieces around 64; a split at 63; and
    // 300 pieces of 997 bytes, whose later pieces are clamped once the frame is used up.
    const std::vector<std::size_t> pieceTables[] = {{1 << 30},
                                                    {1, 2, 3, 61, 64, 65, 1000, 1 << 30},
                                                    {63, 1, 64, 127, 1 << 30},
                                                    std::vector<std::size_t>(300, 997)};
    for (const qsizetype size : {0, 1, 63, 64, 65, 128, 1000, 200000}) {
        for (const auto& pieces : pieceTables) {
            SCOPED_TRACE(
                QStringLiteral("payload %1 bytes, %2 pieces").arg(size).arg(pieces.size()).toStdString());
            TSealedChannel sender, streamed, whole;
            sender.Start(isk, TSealedChannel::TSide::Program);
            streamed.Start(isk, TSealedChannel::TSide::Terminal);
            whole.Start(isk, TSealedChannel::TSide::Terminal);
            const QByteArray first = sender.Seal(payload.left(size));
            const QByteArray second = sender.Seal("after");
            QByteArray plain;
            ASSERT_TRUE(opened(streamed, first, pieces, plain));
            EXPECT_EQ(plain, payload.left(size));
            // The counter moved: the next frame opens either way, the same one not again.
            QByteArray next = second;
            EXPECT_TRUE(streamed.Open(next));
            // The counter is already past this frame, so feeding it in pieces is refused, as Open
            // refuses it.
            EXPECT_FALSE(opened(streamed, first, pieces, plain));

            // The flips fall at the first byte, the middle, the first tag byte and the last tag
            // byte. For an empty payload, all of them fall in the tag.
            for (const qsizetype at : {qsizetype(0), size / 2, size, size + TSealedChannel::TagSize - 1}) {
                QByteArray bent = first;
                bent[at] = char(bent[at] ^ 0x20);
                EXPECT_FALSE(opened(whole, bent, pieces, plain)) << "changed at " << at;
            }
            if (size > 0) {
                EXPECT_FALSE(opened(whole, first.chopped(1), pieces, plain)) << "cut short";
            }
            // A refused frame moved nothing: the genuine one still opens, as with Open.
            QByteArray genuine = first;
            EXPECT_TRUE(whole.Open(genuine));
        }
    }
}

} // namespace
