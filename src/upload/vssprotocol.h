#pragma once

#include <cstddef>
#include <cstring>

// The local protocol with the shadow-copy helper: the fixed texts both sides
// must agree on, the reply codes and the loopback ports. Shared with the test
// helper, so header-only and free of Qt.
namespace MVss::Protocol {

// Set as the REQ socket's identity, with its terminating zero (11 bytes).
inline constexpr char Identity[] = "MIVRAVSSRQ";
inline constexpr std::size_t IdentitySize = sizeof(Identity);
inline constexpr char Greeting[] = "MSG_HELLO_VSS_SERVICE_REQUEST";
inline constexpr char GreetingAnswer[] = "MSG_HELLO_VSS_SERVICE_READY_FOR_IT";
inline constexpr char WorkKeyword[] = "MSG_HELLOWORK_REQUEST_COPIES";
static_assert(IdentitySize == 11 && sizeof(Greeting) - 1 == 29 && sizeof(GreetingAnswer) - 1 == 34
                  && sizeof(WorkKeyword) - 1 == 28,
              "the fixed texts have the lengths the helper expects");

inline constexpr char Success[] = "MSG_HELLOWORK_RESPONSE_SUCCESS";
inline constexpr char PartialSuccess[] = "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS";
inline constexpr char Fail[] = "MSG_HELLOWORK_RESPONSE_FAIL";
inline constexpr char NoFilesToCopy[] = "MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY";
inline constexpr char VssFail[] = "MSG_HELLOWORK_RESPONSE_VSSFAIL";
inline constexpr char InvalidCopyLocation[] = "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION";
inline constexpr char InitialFail[] = "MSG_HELLOWORK_RESPONSE_INITIALFAIL";
inline constexpr char UnknownError[] = "MSG_UNKNOWN_ERROR";

// Separates the keyword, the location and the paths of a work request.
inline constexpr char Separator = '?';

inline constexpr int FirstPort = 44566;
inline constexpr int LastPort = 44585;

// The largest message part either side takes, and the most parts of one
// answer: every reply is one short text.
inline constexpr std::size_t MaxPartBytes = 4096;
inline constexpr int MaxAnswerParts = 16;

} // namespace MVss::Protocol
