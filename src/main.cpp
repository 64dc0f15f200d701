/*
 * Entry point: passes the command-line arguments unchanged to process_main.
 */
#include "agent/agent.hpp"

int main(int argc, char** argv) { moxtrellan::process_main(argc, argv); }
