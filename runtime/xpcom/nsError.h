/*
 * Declares the runtime's result codes and the NS_FAILED and NS_SUCCEEDED tests on them.
 */
#pragma once

#include <cstdint>

// Result codes of the runtime's interfaces: zero is success, a set top bit
// marks a failure.
typedef uint32_t nsresult;

constexpr nsresult NS_OK = 0;
constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001;
constexpr nsresult NS_NOINTERFACE = 0x80004002;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003;
constexpr nsresult NS_ERROR_ABORT = 0x80004004;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005;
constexpr nsresult NS_ERROR_UNEXPECTED = 0x8000FFFF;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000E;
constexpr nsresult NS_ERROR_INVALID_ARG = 0x80070057;
constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110;
constexpr nsresult NS_ERROR_NOT_AVAILABLE = 0x80040111;
constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154;
constexpr nsresult NS_ERROR_FACTORY_EXISTS = 0xC1F30100;
constexpr nsresult NS_ERROR_NOT_INITIALIZED = 0xC1F30001;
constexpr nsresult NS_ERROR_ALREADY_INITIALIZED = 0xC1F30002;

// Only bit 31 is tested, so any nonzero code below 0x80000000 counts as success; for example, 1
// passes NS_SUCCEEDED. Every constant above except NS_OK fails.
inline bool NS_FAILED(nsresult rv) { return (rv & 0x80000000u) != 0; }
inline bool NS_SUCCEEDED(nsresult rv) { return !NS_FAILED(rv); }
