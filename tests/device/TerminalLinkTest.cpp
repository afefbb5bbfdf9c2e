// The in-process terminal behind a link answers as reader-sim's model does, so table tests of the
// plain classes can use it; and the program-wide current objects make a link only once set up.
#include "device/CommonUnt.h"
#include "device/ReaderConnection.h"
#include "kavrin_devices/PropertyNumbers.h"
#include "tests/support/ModelLink.h"

#include <gtest/gtest.h>

using namespace Kavrin_Devices_TLB;

TEST(TerminalLinkTest, ModelTerminalAnswersThroughTheLink)
{
    TModelTerminal terminal(7, 1234);
    terminal.Model.Seed(3, 5);
    const TTerminalLink link = terminal.Link();
    ASSERT_TRUE(link.IsSet());

    ByteArray extraProperty = NewByteArray(2);
    ByteArray counters = link.Tools->NumberTextToBytes(QStringLiteral("8"), 3);
    ASSERT_TRUE(
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, counters));
    EXPECT_EQ(link.Tools->BytesToNumberText(counters, 24, 2), QStringLiteral("5"));

    terminal.Connection.Refused.insert(QStringLiteral("get 8"));
    EXPECT_FALSE(
        link.Connection->GetProperty(DeviceProperty::Counters, extraProperty, *link.Device, counters));
    terminal.Connection.Broken.insert(QStringLiteral("get 22"));
    ByteArray mac;
    EXPECT_THROW(link.Connection->GetProperty(DeviceProperty::MacAddress, extraProperty, *link.Device, mac),
                 EComponentError);
    EXPECT_EQ(terminal.CallSequence(), QStringLiteral("get 8, get 8, get 22"));
}

TEST(TerminalLinkTest, CurrentNeedsTheCurrentObjects)
{
    TReaderConnection::ReleaseCurrentObjects();
    EXPECT_THROW(TTerminalLink::Current(), EComponentError);
    QObject owner;
    TReaderConnection::CreateCurrentObjects(&owner);
    const TTerminalLink link = TTerminalLink::Current();
    EXPECT_EQ(link.Device, CurrentDevice);
    EXPECT_EQ(link.Connection, DeviceConnection.data());
    TReaderConnection::ReleaseCurrentObjects();
}
