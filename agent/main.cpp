/*
 * Hands control to agent_main and returns its result as the exit status.
 */
#include "agent/agent_main.h"

int main() { return sorvanel_agent::agent_main(); }
