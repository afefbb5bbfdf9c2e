#pragma once
// Visits of a site's readers side by side: up to `parallel` at once, started in list order, each on
// a thread of its own. With parallel 1 the visits run one after another in list order on one
// thread, as a plain loop would.
//
// What must stay in order (the files, the current row) is the caller's to keep; this only decides
// when each visit starts. A visit that raises ends the run: no further visit is started, those in
// flight end, and then the error of the earliest reader that raised is raised again.

#include <functional>

// The number of visits side by side when nothing is said: a site of a few dozen readers, most of
// them answering at once, is visited within about the time of its slowest reader.
constexpr int DefaultParallelVisits = 8;
// More threads than this would only wait on each other's files.
constexpr int MaxParallelVisits = 64;

// Runs visit(i) for every i in [0, count). mayStart(i), asked on the visiting thread just before
// visit i would start, ends the run early when false (a stop): visit i and those after it are not
// started. parallel below 1 counts as 1.
//
// ahead(i), when given and parallel is above 1, readies visit i before its turn, on `parallel`
// threads of its own: in list order, for the readers of the next two rounds (at most 2 × parallel
// beyond those started), each once mayStart(i) allows it. Visit i starts only after ahead(i) has
// returned, if it was begun; a reader whose visit starts before its turn ahead came is not
// readied. ahead must not raise.
void VisitSideBySide(int count, int parallel, const std::function<void(int)>& visit,
                     const std::function<bool(int)>& mayStart = {},
                     const std::function<void(int)>& ahead = {});
