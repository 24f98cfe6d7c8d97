#pragma once

#include "forwarding/line_errors.h"

#include <QByteArrayView>
#include <QSerialPort>

#include <optional>

namespace quillon::serial_line_os {

// What the serial link needs of the operating system beyond QSerialPort.
// serial_line_posix.cpp implements it with termios and poll; a system
// without them gets serial_line_portable.cpp, which does it through Qt
// alone.

inline constexpr char kXon = 17;
inline constexpr char kXoff = 19;

// Sets the line's flow control on the open `port`; returns 0 or the
// system's error number.
int ApplyFlowControl(QSerialPort& port, QSerialPort::FlowControl flow);

// Asks the driver of the open `port` to hand over what arrives at once
// rather than after a timer of its own (a USB adapter's latency timer,
// 16 ms on FTDI's, splits answers framed by silence and delays every
// answer). Drivers that cannot, and pseudo-terminals, are left as they are.
void AskForLowLatency(QSerialPort& port);

// The port's lock that ends with the program, whatever ends it: an
// exclusive lock on the open `port`'s descriptor, beside the terminal's
// exclusive mode (which root passes through). Returns 0, or EBUSY when
// another program holds the port so.
int HoldExclusively(QSerialPort& port);

// QSerialPort's lock files name a process id, and outlive a process that is
// killed. One that names a live program of this name which does not hold
// the port at `location` (the id came round to another instance) is
// removed, so that it cannot keep the port closed for as long as that one
// runs. Lock files of other programs are left alone.
void RemoveLockOfNoHolder(const QString& location, const QString& programName);

// Hands `bytes` to the driver without waiting. Returns how many bytes it
// took (0 when the line is held or its buffer full), or -1 with
// `systemError` set.
qint64 WriteNow(QSerialPort& port, QByteArrayView bytes, int& systemError);

// Stops QSerialPort reading the open `port` by itself, so that ReadNow
// reads it straight from the bridge's loop: its notifier, buffer and
// signal cost more than the forwarding when each request wakes an idle
// bridge. False where that cannot be done; QSerialPort then reads.
bool TakeOverReading(QSerialPort& port);

// Reads what waits on the open `port` into `into`, at most its size:
// how many bytes came, 0 when none wait, or -1 with `systemError` when the
// device failed or hung up.
qint64 ReadNow(QSerialPort& port, QByteArray& into, int& systemError);

// What the driver of the open `port` counted going wrong as it received;
// none where it keeps no counts.
std::optional<LineErrors> ErrorCounts(const QSerialPort& port);

// Whether the device behind the open `port` hung up.
bool HungUp(const QSerialPort& port);

// The system's error number behind `error`: what the failing call left in
// errno, or the nearest equivalent when it left none.
int SystemErrorOf(QSerialPort::SerialPortError error);

}  // namespace quillon::serial_line_os
