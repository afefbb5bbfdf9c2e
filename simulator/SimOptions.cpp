/*
 * Turns reader-sim's argument list into a TSimOptions and supplies the usage text. Parse walks the
 * arguments after the program name and tries each name as a switch, then as --help, then as
 * --trickle-after with its two values, and otherwise as an option with one value. TakeValue
 * handles the options with their own syntax and hands the rest to TakeNumber, which looks the name
 * up in a table of int fields and their minimums. The three-way TTaken result lets Parse tell a
 * bad value from an unknown name. Values are written into options as they are read, so a parse
 * that fails may leave earlier options already set.
 */
#include "simulator/SimOptions.h"

#include "kavrin_devices/TerminalLayouts.h"

#include <limits>

namespace {

// The text is read as a 64-bit number so that values beyond int fail the range check instead of
// wrapping; out is written only on success, so a refused value leaves the field as it was.
bool ToInt(const QString& text, int min, int max, int& out)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < min || value > max)
        return false;
    out = int(value);
    return true;
}

bool ParseListen(const QString& text, QHostAddress& address, quint16& port)
{
    // The last colon splits host from port, so an IPv6 host keeps its own colons: [::1]:5500 gives
    // host ::1 and port 5500.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // No colon, or nothing before it, leaves no host to read.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // Brackets are stripped only when both are present; QHostAddress then decides whether what is
    // left is an address.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    int portNumber = 0;
    // Port 0 passes here; for --listen it asks for a free port, while --realtime refuses it
    // separately.
    if (!address.setAddress(host) || !ToInt(text.mid(colon + 1), 0, 65535, portNumber))
        return false;
    port = quint16(portNumber);
    return true;
}

} // namespace

QString TSimOptions::Usage()
{
    return QStringLiteral(
        "usage: reader-sim [--listen ADDRESS:PORT] [--password N] [--device-no N] [--users N] [--records N]\n"
        "                  [--state FILE] [--trace FILE] [--refuse-property N]... [--refuse-user-property "
        "N]...\n"
        "                  [--refuse-busy] [--refuse-erase] [--drop-after K] [--drop-mid-reply K] "
        "[--stall-after K]\n"
        "                  [--malformed-after K] [--punch-after K] [--punch-user ID] [--stall-hello]\n"
        "                  [--trickle-after K MS]\n"
        "                  [--impostor]\n"
        "                  [--clock YYYY-MM-DDTHH:MM:SS]\n"
        "                  [--realtime ADDRESS:PORT] [--punch-every MS]\n"
        "Behaves as one terminal on the protocol of docs/terminal-protocol.md. Listens on 127.0.0.1:5500\n"
        "unless told otherwise; port 0 picks a free port. --clock sets the terminal's clock at start "
        "(2000..2255);\n"
        "seeded records and punches take their dates from that clock. The first line on stdout is\n"
        "\"listening on ADDRESS:PORT\". SIGTERM or SIGINT ends it and saves the state file.\n");
}

namespace {

// The switches that take no value; false for any other name.
bool TakeSwitch(const QString& name, TSimOptions& options)
{
    // Each switch names the bool it sets; a switch given twice simply sets it again.
    bool* const target = name == QLatin1String("--refuse-busy")    ? &options.refuseBusy
                         : name == QLatin1String("--refuse-erase") ? &options.refuseErase
                         : name == QLatin1String("--stall-hello")  ? &options.stallHello
                         : name == QLatin1String("--impostor")     ? &options.impostor
                                                                   : nullptr;
    if (!target)
        return false;
    *target = true;
    return true;
}

enum class TTaken
{
    Ok,
    Bad,
    Unknown
};

// The options that take a whole number and nothing more.
TTaken TakeNumber(const QString& name, const QString& value, TSimOptions& options)
{
    struct TIntOption
    {
        const char* name;
        int* target;
        int min;
    };
    // min is the smallest value accepted: the fault call numbers start at 1 because 0 means off,
    // and every maximum is the largest int.
    const TIntOption intOptions[] = {
        {"--password", &options.password, 0},
        {"--device-no", &options.deviceNo, 0},
        {"--users", &options.users, 0},
        {"--records", &options.records, 0},
        {"--drop-after", &options.dropAfter, 1},
        {"--drop-mid-reply", &options.dropMidReply, 1},
        {"--stall-after", &options.stallAfter, 1},
        {"--malformed-after", &options.malformedAfter, 1},
        {"--punch-after", &options.punchAfter, 1},
    };
    for (const TIntOption& option : intOptions) {
        // The first matching name decides, and a bad value returns Bad at once instead of trying
        // other options.
        if (name == QLatin1String(option.name))
            return ToInt(value, option.min, std::numeric_limits<int>::max(), *option.target) ? TTaken::Ok
                                                                                             : TTaken::Bad;
    }
    return TTaken::Unknown;
}

// The options that take one value.
TTaken TakeValue(const QString& name, const QString& value, TSimOptions& options)
{
    const auto check = [](bool ok) { return ok ? TTaken::Ok : TTaken::Bad; };
    if (name == QLatin1String("--listen"))
        return check(ParseListen(value, options.address, options.port));
    if (name == QLatin1String("--realtime")) {
        // The terminal keeps the server address as four bytes: IPv4 only, and a real port.
        if (!ParseListen(value, options.realtimeAddress, options.realtimePort) ||
            options.realtimeAddress.protocol() != QAbstractSocket::IPv4Protocol || options.realtimePort == 0)
            return TTaken::Bad;
        options.realtime = true;
        return TTaken::Ok;
    }
    if (name == QLatin1String("--punch-every")) {
        bool ok = false;
        // Fractions are allowed, so 0.5 means a punch every half millisecond; the range runs from
        // 0.01 ms to one day, 86400000 ms.
        options.punchEveryMs = value.toDouble(&ok);
        return check(ok && options.punchEveryMs >= 0.01 && options.punchEveryMs <= 86400000.0);
    }
    if (name == QLatin1String("--state")) {
        options.stateFile = value;
        return TTaken::Ok;
    }
    if (name == QLatin1String("--trace")) {
        options.traceFile = value;
        return TTaken::Ok;
    }
    if (name == QLatin1String("--clock")) {
        const QDateTime clock = QDateTime::fromString(value, Qt::ISODate);
        if (!clock.isValid() || clock.date().year() < Kavrin_Devices_TLB::TerminalFirstYear ||
            clock.date().year() > Kavrin_Devices_TLB::TerminalLastYear)
            return TTaken::Bad;
        // The date and time fields read are kept unchanged but taken as UTC, so the terminal's
        // clock starts at exactly the digits given.
        options.clock = QDateTime(clock.date(), clock.time(), Qt::UTC);
        return TTaken::Ok;
    }
    if (name == QLatin1String("--punch-user")) {
        options.punchUser = value;
        return TTaken::Ok;
    }
    if (name == QLatin1String("--refuse-property") || name == QLatin1String("--refuse-user-property")) {
        int property = 0;
        // Each property lands in a set, so naming one twice adds nothing.
        if (!ToInt(value, 0, std::numeric_limits<int>::max(), property))
            return TTaken::Bad;
        (name == QLatin1String("--refuse-property") ? options.refusedProperties
                                                    : options.refusedUserProperties)
            .insert(property);
        return TTaken::Ok;
    }
    // Names not handled above go to TakeNumber, whose Unknown tells Parse the name is no option.
    return TakeNumber(name, value, options);
}

} // namespace

bool TSimOptions::Parse(const QStringList& arguments, TSimOptions& options, QString& error)
{
    // Index 0 is the program name and is skipped.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        // Switches are tried first because they consume no value.
        if (TakeSwitch(name, options))
            continue;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            error = Usage();
            return false;
        }
        // Any other name needs at least one more argument, so an unknown name in last place is
        // reported as needing a value.
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value (or is unknown)\n%2").arg(name, Usage());
            return false;
        }
        if (name == QLatin1String("--trickle-after")) {
            // Two values: the call number and the pause between bytes.
            if (i + 2 >= arguments.size() ||
                !ToInt(arguments[i + 1], 0, std::numeric_limits<int>::max(), options.trickleAfter) ||
                !ToInt(arguments[i + 2], 1, 60000, options.trickleMs)) {
                error = QStringLiteral("--trickle-after needs K (0 or more) and MS (1 to 60000)\n%1")
                            .arg(Usage());
                return false;
            }
            // Skips both values so the loop resumes at the next name.
            i += 2;
            continue;
        }
        // The value is consumed even if it turns out bad; Parse stops at the first bad or unknown
        // option.
        const QString value = arguments[++i];
        switch (TakeValue(name, value, options)) {
        case TTaken::Ok:
            continue;
        case TTaken::Bad:
            error = QStringLiteral("bad value \"%1\" for %2").arg(value, name);
            return false;
        case TTaken::Unknown:
            error = QStringLiteral("unknown option %1\n%2").arg(name, Usage());
            return false;
        }
    }
    return true;
}
