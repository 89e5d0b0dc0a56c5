// Whether standard output leads to the systemd journal: systemd names the
// stream it connects in JOURNAL_STREAM ("device:inode"), and a program that
// finds its standard output to be that stream writes its lines there.
#pragma once

namespace JournalStream {

// True when standard output is the stream named by JOURNAL_STREAM (not a
// pipe or terminal that merely inherited the variable).
bool isStandardOutput();

// The same for any open descriptor (standard error, say).
bool isJournal(int fd);

} // namespace JournalStream
