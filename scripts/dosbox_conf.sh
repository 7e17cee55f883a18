# Sourced by the DOSBox scripts: dosbox_conf DIR CYCLES CORE writes the configuration of a
# headless DOSBox with nothing but a 4 MB PC on it, DIR mounted as C:, that runs
# DOSPEER.COM SCRIPT.TXT C:\ there and exits.
dosbox_conf() {
  cat <<CONF
[sdl]
output=surface
[dosbox]
memsize=4
[cpu]
core=$3
cycles=$2
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[joystick]
joysticktype=none
[autoexec]
mount c "$1"
c:
DOSPEER.COM SCRIPT.TXT C:\\
exit
CONF
}
