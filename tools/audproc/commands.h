// The subcommands of audproc; each returns the exit status or throws CliError.
#pragma once

#include "cli.h"

namespace cli {

int Convert(const Args &args);
int Level(const Args &args);
int Vad(const Args &args);
int Split(const Args &args);
int MixCommand(const Args &args);
int Demo(const Args &args);
int Version(const Args &args);

} // namespace cli
