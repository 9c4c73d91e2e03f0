// How the program meets signals: a closed pipe on standard error is no reason to die, and a
// request to stop (SIGTERM, SIGINT, SIGHUP) ends it as Escape does, through its shutdown.
#pragma once

/// Ignores SIGPIPE (a write to a closed pipe then fails with an error, which the program's
/// writers already handle) and has SIGTERM, SIGINT and SIGHUP only note that a stop was
/// asked for. Call once, before start-up: a stop asked for during it (while the level's
/// cache is written, say) is honoured at the first frame, so the write completes.
void catchStopSignals();

/// Whether a stop signal has arrived since catchStopSignals.
bool stopRequested();

/// Closes `device` when a stop signal has arrived, so the frame loop ends as on Escape.
void closeDeviceOnStop();
