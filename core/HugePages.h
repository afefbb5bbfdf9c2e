#pragma once
// Huge pages behind large fresh buffers (a million records' reply, lines and keys).

#include <QtGlobal>

// Asks for huge pages behind a large fresh buffer, where the system offers them: touching a fresh
// page costs more than filling it. Only advice.
void AdviseHugePages(const void* data, qsizetype bytes);
