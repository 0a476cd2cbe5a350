#pragma once

#include <string>

#include "base/EngineException.h"

// The text of the CEngineException that the call throws, or "(no failure)"
// when it returns: tests compare it with the exact text the user would see.
template <typename TCall>
std::string FailureText(TCall call) {
    try {
        call();
    } catch (const CEngineException& e) {
        return e.GetText();
    }
    return "(no failure)";
}
