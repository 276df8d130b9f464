// The tool's own standard error. The plug-in and the unit run inside the
// tool's process and write their diagnostic lines to standard error; unless
// the user asked for --verbose, those lines are set aside (in an anonymous
// temporary file) so that a failure shows as the one line the tool writes.
// The tool's own messages, its progress bar and its meter always go to the
// real standard error through Err().
//
// The tool's own standard output is kept apart in the same way: the plug-in
// prints its diagnostics with the C library's stdout, so while a command
// runs descriptor 1 goes where standard error goes (and is set aside with
// it), and the tool writes what it reports through Out(), a stream on the
// real standard output.
//
// SeparateOut, Quieten and Restore swap file descriptors: main thread only.
#pragma once

#include <cstdio>
#include <string>

class ToolConsole {
public:
    // The real standard error, whatever Quieten did.
    static FILE* Err();
    // True when the real standard error is a terminal.
    static bool ErrIsTerminal();
    // The width of that terminal: its window size, else $COLUMNS, else 80.
    static unsigned ErrColumns();
    // Its height: its window size, else $LINES, else 24.
    static unsigned ErrRows();
    // True when $TERM is unset, empty or "dumb": no cursor movement.
    static bool IsDumbTerminal();
    // Points descriptor 2 at a temporary file; the real one stays reachable
    // through Err(). Does nothing when already quiet.
    static void Quieten();
    // Points descriptor 2 back at the real standard error.
    static void Restore();

    // The real standard output, whatever SeparateOut did, and its descriptor.
    static FILE* Out();
    static int OutDescriptor();
    // Keeps the real standard output for Out() and points descriptor 1 at
    // standard error, so that nothing the plug-in prints mixes with what the
    // tool reports. Once, before the plug-in loads.
    static void SeparateOut();

    // Flushes standard output; false when it (or an earlier write) failed.
    // The reason of the first failure is kept for OutError. Any thread (the
    // caller serialises its own printing).
    static bool FlushOut();
    // The errno of the first failed write to standard output (0: none seen).
    static int OutError();

    // The command that runs ("record"), for the prefix of warnings.
    static void SetCommandName(const char* inName);
    // -q/--quiet: no progress display, no warnings, no informational lines.
    static void SetQuiet(bool inQuiet);
    static bool IsQuiet();
    // "kestro record: TEXT" on the real standard error, what was printed
    // flushed, and the process ends at once with exit status 2, running no
    // destructors: for a plug-in that stopped answering, which couldn't be
    // unloaded either.
    [[noreturn]] static void Abandon(const std::string& inText);
    // "kestro record: warning: TEXT" on the real standard error, unless quiet.
    static void Warn(const std::string& inText);
};
