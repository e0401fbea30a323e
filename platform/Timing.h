#pragma once

#include <chrono>

namespace vantu {

// The scale of every delay, period and wait of the system, and the waits
// that more than one program shares (each program keeps its own timetable
// beside its code, built on Scaled). The scale is the environment variable
// VANTU_TIME_SCALE (a positive decimal, 1 when unset or invalid), so that
// tests can run a timetable quickly: 0.01 turns the host's 600 s download
// period into 6 s. Nothing else reads that variable.
namespace timing {

using Millis = std::chrono::milliseconds;

// The scale factor, read once.
double Scale();
// `nominal` multiplied by the scale factor, at least 1 ms when `nominal` is positive.
Millis Scaled(Millis nominal);

// TCP kit: the pause before accepting again after a failed accept (for
// example when the process is out of file descriptors).
inline Millis AcceptRetryDelay() { return Scaled(Millis(100)); }

// LAN discovery: the terminal's wait for an answer to each probe.
inline Millis ProbeReceiveTimeout() { return Scaled(Millis(500)); }

// Cloud HTTP exchange: connect, send and receive limits, so that a hanging
// cloud cannot hang a caller for ever. The send and receive limits are the
// longest silence; the deadline bounds the whole exchange, so that a cloud
// trickling a byte now and then cannot hold the process's cloud lock (and a
// service stop waiting behind it) for ever either.
inline Millis CloudConnectTimeout() { return Scaled(Millis(10000)); }
inline Millis CloudSendTimeout() { return Scaled(Millis(30000)); }
inline Millis CloudReceiveTimeout() { return Scaled(Millis(60000)); }
inline Millis CloudCallDeadline() { return Scaled(Millis(120000)); }

}  // namespace timing
}  // namespace vantu
