#pragma once
// What the administration tests share: a connection in front of the in-process terminal that keeps
// the bytes of every request as sent and can answer chosen reads with fixed bytes, and a WAV file
// builder.

#include "tests/support/ModelLink.h"

#include <QString>

#include <functional>
#include <map>
#include <vector>

struct TSentCall
{
    QString name; // "get 13", "set 16", …
    Kavrin_Devices_TLB::ByteArray extraProperty;
    Kavrin_Devices_TLB::ByteArray extraData;
};

class TRecordingConnection : public Kavrin_Devices_TLB::ITq5080DeviceConnection
{
public:
    explicit TRecordingConnection(Kavrin_Devices_TLB::ITq5080DeviceConnection& inner) : m_inner(inner) {}

    std::vector<TSentCall> Sent;
    // Reads answered here, true with these bytes, without reaching the terminal: "get 10" → clock.
    std::map<QString, Kavrin_Devices_TLB::ByteArray> Replies;
    // Called before every request is passed on.
    std::function<void(const QString&)> BeforeCall;

    std::vector<TSentCall> SentTo(const QString& name) const
    {
        std::vector<TSentCall> calls;
        for (const TSentCall& call : Sent)
            if (call.name == name)
                calls.push_back(call);
        return calls;
    }

    int Open(Kavrin_Devices_TLB::IDevice& device) override { return m_inner.Open(device); }
    void Close() override { m_inner.Close(); }
    bool SetUserProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                         Kavrin_Devices_TLB::IUserExt& user,
                         Kavrin_Devices_TLB::ByteArray& extraData) override
    {
        Record("setuser", property, extraProperty, extraData);
        return m_inner.SetUserProperty(property, extraProperty, user, extraData);
    }
    bool GetUserProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                         Kavrin_Devices_TLB::IUserExt& user,
                         Kavrin_Devices_TLB::ByteArray& extraData) override
    {
        Record("getuser", property, extraProperty, extraData);
        return m_inner.GetUserProperty(property, extraProperty, user, extraData);
    }
    bool SetProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                     Kavrin_Devices_TLB::IDevice& device, Kavrin_Devices_TLB::ByteArray& extraData) override
    {
        Record("set", property, extraProperty, extraData);
        return m_inner.SetProperty(property, extraProperty, device, extraData);
    }
    bool GetProperty(int property, Kavrin_Devices_TLB::ByteArray& extraProperty,
                     Kavrin_Devices_TLB::IDevice& device, Kavrin_Devices_TLB::ByteArray& extraData) override
    {
        const QString name = Record("get", property, extraProperty, extraData);
        const auto fixed = Replies.find(name);
        if (fixed != Replies.end()) {
            extraData = fixed->second;
            return true;
        }
        return m_inner.GetProperty(property, extraProperty, device, extraData);
    }

private:
    QString Record(const char* kind, int property, const Kavrin_Devices_TLB::ByteArray& extraProperty,
                   const Kavrin_Devices_TLB::ByteArray& extraData)
    {
        const QString name = QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(property);
        if (BeforeCall)
            BeforeCall(name);
        Sent.push_back({name, extraProperty, extraData});
        return name;
    }

    Kavrin_Devices_TLB::ITq5080DeviceConnection& m_inner;
};

// The in-process terminal behind a recording connection.
struct TRecordedTerminal
{
    TModelTerminal Terminal;
    TRecordingConnection Connection{Terminal.Connection};

    TTerminalLink Link() { return TTerminalLink{&Connection, &Terminal.Tools, Terminal.Device}; }
    TTerminalModel& Model() { return Terminal.Model; }
};

struct TWaveShape
{
    int formatSize = 16;
    int audioFormat = 1;
    int channels = 1;
    int sampleRate = 22050;
    int bitsPerSample = 16;
    int dataSize = 100;
    QByteArray chunkBeforeData; // tag of a chunk put between the format and the data chunk, if any
    int chunkBeforeDataSize = 0;
    int heldDataBytes = -1; // data bytes the file really holds; -1: dataSize
};

// A WAV file of the given shape; the data bytes count up from 1 so their position shows.
Kavrin_Devices_TLB::ByteArray MakeWave(const TWaveShape& shape);
