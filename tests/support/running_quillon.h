#pragma once

#include "tests/support/device_simulator.h"
#include "tests/support/x_display.h"

#include <QProcess>

#include <optional>

namespace quillon::test {

// The built program on the X server of the test, with the device
// simulator's terminal in place of /dev/ttyS0 inside a private mount
// namespace. Needs root (unshare -m) and DISPLAY.
class RunningQuillon {
public:
    RunningQuillon();
    ~RunningQuillon();

    XDisplay& Display() { return x_; }
    QProcess& Process() { return program_; }
    qint64 Pid() const { return program_.processId(); }

    // Starts the program (with `arguments`) and answers the setup dialog
    // with Enter, as a user accepting the first port would. Returns the main
    // window, or 0.
    unsigned long StartAndAcceptSetup(const DeviceSimulator& device, const QStringList& arguments = {});
    // Starts the program and leaves its dialogs to the test.
    void Start(const DeviceSimulator& device, const QStringList& arguments = {});
    std::optional<unsigned long> WaitForWindow(const QString& title);
    // Puts another device's terminal behind /dev/ttyS0, as when an adapter
    // is plugged back in.
    bool PlugIn(const DeviceSimulator& device);
    // Whether the program has the terminal with this device number open.
    bool HoldsDevice(quint64 number) const;
    static quint64 DeviceNumber(const QString& path);

    long ResidentKiB() const;
    double CpuSeconds() const;

    static void Save(const QImage& picture, const char* name);
    void ExpectCleanExit();

private:
    XDisplay x_;
    QProcess program_;
};

}  // namespace quillon::test
