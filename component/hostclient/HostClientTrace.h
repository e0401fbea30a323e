#pragma once

#include <string>

#include "net/TcpTypes.h"

namespace vantu {

// The host client's trace lines in the component log (INFO), one function
// per occasion, so that their texts live in one place. Thread-safe.
namespace client_trace {

// "$ Client Starting ... --> (<address> : <port>)"
void ConnectAttempt(const std::string& address, int port);
// "$ Client Start Fail --> <description> (<code>)"
void ConnectRefused(const std::string& description, int code);
// "$ Client Stopping ... --> (<conn>)"
void Stopping(ConnId conn);
// "$ (<conn>) Send OK --> <text>"
void Progress(ConnId conn, const char* text);
// "$ (<conn>) Send Fail --> Send Data Error (<code>)"
void SendFailed(ConnId conn, int code);
// "  > [ <conn>, <event> ]", followed by " -> <detail>" when there is one.
void SocketEvent(ConnId conn, const char* event, const std::string& detail = std::string());
// The detail of the receive and send lines: "(<bytes> bytes)".
std::string BytesDetail(size_t bytes);

}  // namespace client_trace
}  // namespace vantu
