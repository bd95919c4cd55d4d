// The agent program: start-up in a fixed order, then the service loop that
// keeps the agent subscribed to the content-filter extension.
#pragma once

namespace sorvanel_agent {

// The process's exit status when start-up fails; never returns otherwise.
int agent_main();

}  // namespace sorvanel_agent
