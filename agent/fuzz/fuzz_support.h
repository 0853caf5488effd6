// What every fuzz target of the agent's parsers shares: the process's set-up (a private mount
// namespace with an empty stored configuration, a log that goes nowhere), a reader of an input as
// a sequence of fields, the emptying of the record queue, and the stop on a broken property.
#pragma once

#include "fuzz_fields.h"
#include "main.h"

#include <string>

// Once per process: the namespace, the log (its lines are still formatted) and the
// configuration store loaded from a stored configuration without keys.
void agent_fuzz_set_up();

// Drops every record the code under test pushed, so the queue never fills across inputs.
void agent_fuzz_drain_queue();

// Every text of a raw event record ends inside its field (stops the process when one does not).
void agent_fuzz_check_record(const msg_st& msg);

// Stops the fuzzing process with what went wrong: libFuzzer keeps the input.
[[noreturn]] void agent_fuzz_fail(const std::string& what);
