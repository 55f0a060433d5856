#pragma once
// The hook socket's line format, shared by its writer (velmor-hook) and its reader (the
// application's hook server).
//
// Relay to application: one JSON object, compact, then one newline byte (0x0A); nothing else is
// sent on the connection. The object is Claude Code's hook event with every key unchanged except
// the ones below, which the relay sets. Key order is free; a reader must not rely on it. The text
// before the newline is shorter than kMaxLineBytes; a longer message is never sent.
//
//   term_program     the event's own value, else $TERM_PROGRAM, else ""
//   bundle_id        the event's own value, else the command name of the nearest terminal or
//                    editor among the relay's ancestors (for example "konsole"), else ""
//   cwd              the event's own non-empty string, else the relay's current folder
//   velmor_host_pid  with a bundle_id found among the ancestors: that process's id (a number)
//   velmor_job       the Claude Code background job's folder name, when the event runs in one
//   velmor_name      with velmor_job: the job's name from its state.json (at most 120 characters)
//   velmor_tty       not for questions, when the socket was found: "/dev/pts/N"
//   velmor_title     for Stop, StopFailure, SessionStart and UserPromptSubmit: the session's title
//                    from the transcript (at most 120 characters)
//   velmor_kind      questions only: "ask_user_question"
//
// Application to relay, for a PermissionRequest (the relay waits kPermissionWaitSeconds) or a
// question (kQuestionWaitSeconds, measured from the last data received): one JSON object and a
// newline. The relay reads `permissionDecision` ("allow", "always" or "deny" for a permission
// request; "answer" for a question) and, for a question, `answers`. Anything else is no answer.
// While it waits, the relay may send one more line before it closes, saying why it stops waiting:
// `velmor_end` "session_ended" (its Claude Code is gone: nobody will read an answer) or "gave_up"
// (its own wait ran out: Claude Code asks in its terminal now). A plain close says neither.
// Sessions that Velmor started itself ($TERM_PROGRAM "velmor-runner", or $VELMOR_RUN_TAG set) are
// never relayed.

#include <cstddef>

namespace velmor {

struct HookWire {
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;   // the JSON text stays below this
    static constexpr std::size_t kMaxEventBytes = 1024 * 1024;  // standard input; exactly this is accepted

    static constexpr const char* kTermProgram = "term_program";
    static constexpr const char* kBundleId = "bundle_id";
    static constexpr const char* kCwd = "cwd";
    static constexpr const char* kHostPid = "velmor_host_pid";
    static constexpr const char* kJob = "velmor_job";
    static constexpr const char* kJobName = "velmor_name";
    static constexpr const char* kTty = "velmor_tty";
    static constexpr const char* kTitle = "velmor_title";
    static constexpr const char* kKind = "velmor_kind";
    static constexpr const char* kAskUserQuestionKind = "ask_user_question";

    // Claude Code's own keys that Velmor reads.
    static constexpr const char* kEventName = "hook_event_name";
    static constexpr const char* kSessionId = "session_id";
    static constexpr const char* kTranscriptPath = "transcript_path";
    static constexpr const char* kPermissionMode = "permission_mode";
    static constexpr const char* kAgentId = "agent_id";
    static constexpr const char* kNotificationType = "notification_type";
    static constexpr const char* kPrompt = "prompt";
    static constexpr const char* kLastAssistantMessage = "last_assistant_message";
    static constexpr const char* kMessage = "message";
    static constexpr const char* kToolName = "tool_name";
    static constexpr const char* kToolInput = "tool_input";
    static constexpr const char* kToolResponse = "tool_response";
    static constexpr const char* kToolUseId = "tool_use_id";
    static constexpr const char* kPermissionSuggestions = "permission_suggestions";
    static constexpr const char* kError = "error";
    static constexpr const char* kErrorDetails = "error_details";
    static constexpr const char* kErrorMessage = "error_message";
    static constexpr const char* kAskUserQuestionTool = "AskUserQuestion";

    static constexpr const char* kDecisionKey = "permissionDecision";
    static constexpr const char* kAnswersKey = "answers";
    static constexpr const char* kAllow = "allow";
    static constexpr const char* kAlways = "always";
    static constexpr const char* kDeny = "deny";
    static constexpr const char* kAnswer = "answer";
    static constexpr const char* kDenyMessage = "Denied in Velmor";

    static constexpr const char* kEndKey = "velmor_end";
    static constexpr const char* kSessionEnded = "session_ended";
    static constexpr const char* kGaveUp = "gave_up";

    // Inside Claude Code's own limits for the entries (120 s and 130 s).
    static constexpr double kPermissionWaitSeconds = 118;
    static constexpr double kQuestionWaitSeconds = 125;
    static constexpr double kSendOnlyTimeoutSeconds = 0.3;

    static constexpr const char* kRunnerTermProgram = "velmor-runner";
    static constexpr const char* kRunTagVariable = "VELMOR_RUN_TAG";
};

}  // namespace velmor
