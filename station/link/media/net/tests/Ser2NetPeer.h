#pragma once
// The serial server ser2net in front of a serial device, with a telnet accepter and a remote serial
// port (RFC 2217) accepter, each reached on a loopback TCP port of its own.
//
// ser2net finds no TCP address to listen on when the machine has loopback and nothing else (a network
// namespace with only "lo" up): it resolves even 127.0.0.1 as a name for which the machine needs an
// address of its own. So it listens on local sockets, and the test hands each one a loopback TCP port
// (bound to port 0) whose connections it relays, byte for byte, both ways: the clients speak TCP to
// ser2net's own telnet and RFC 2217 engines on any machine.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>

class LocalSocketRelay;

class Ser2NetPeer {
public:
    Ser2NetPeer();
    ~Ser2NetPeer();
    Ser2NetPeer(const Ser2NetPeer&) = delete;
    Ser2NetPeer& operator=(const Ser2NetPeer&) = delete;

    // Starts ser2net on the device; fails at once, saying why, when ser2net is missing or refuses.
    ::testing::AssertionResult Start(const std::string& device);
    uint16_t TelnetPort() const;
    uint16_t RemoteSerialPort() const;

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    std::unique_ptr<LocalSocketRelay> FTelnet, FRemoteSerial;
};
