#!/usr/bin/env bash
# Installs what the DOSBox end-to-end tests need: Debian's bcc, bin86 and elks-libc (to build the
# DOS peer, tools/dospeer) and dosbox (to run it), through the project's one installer: as root it
# installs what is missing with apt-get; otherwise it prints the apt-get line and stops. Without
# them the tests are skipped, saying so.
set -euo pipefail
exec bash "$(dirname "$0")/setup.sh" bcc bin86 elks-libc dosbox
