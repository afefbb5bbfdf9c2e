#pragma once
// The terminal's state file: the whole terminal in one CBOR map, so that a restarted reader-sim is
// the same terminal. TTerminalModel::SaveState and LoadState hold the model's lock only while they
// take or hand over the state; the file itself is written and read outside it.

#include "simulator/TerminalModel.h"

#include <QByteArray>
#include <QCborMap>
#include <QHash>
#include <QString>

#include <cstddef>

namespace TerminalState {

// What a save writes, taken from the state while the model's lock is held.
struct TSnapshot
{
    QCborMap map;    // every entry but the attendance records
    QByteArray glog; // the attendance records, streamed as one byte string
};

TSnapshot Snapshot(const TTerminalModel::TState& state);
bool Write(const TSnapshot& snapshot, const QString& file, QString* error);

// Reads the whole file before it touches `state` and `ids` (the user index), so a bad file leaves
// both as they were; `error` then names the file and the first field found wrong.
bool Read(const QString& file, TTerminalModel::TState& state, QHash<QString, std::size_t>& ids,
          QString* error);

} // namespace TerminalState
