#pragma once
// The main window's words for the reasons and the summary the transfer, the clock run and the
// connection report: Turkish, as a person says it, with what to do. One table, by the reason's
// kind; the English text of a kind without words of its own is kept as a detail.

#include "core/ortakTipler.h"
#include "transfer/ITransferReport.h"

#include <QString>
#include <QStringList>

#include <vector>

class TReasonTexts
{
public:
    static QString Text(const TReaderReason& reason, const QString& english);
    // The log pane's lines after the last reader: how many readers were transferred, which failed
    // and why (reasons by grid row), how many records reached the files, were skipped as already
    // delivered and were erased.
    static QStringList Summary(const TRunSummary& summary, const std::vector<TReader>& readers,
                               const std::vector<QString>& reasonsByRow);
};
