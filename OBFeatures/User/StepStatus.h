#pragma once
// The state of one step of a flow, shared by the sign-in and user-service log lines.

namespace ob::features {

enum class StepStatus { starting, complete, failed };

}  // namespace ob::features
