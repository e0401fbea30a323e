# The service's unit and where dpkg installs: DPKG_ROOT is empty (or "/") for
# this machine, or the root folder dpkg installs into when it runs the scripts
# outside a chroot (--root with --force-script-chrootless). Nothing below may
# reach this machine's systemd or files when that root is another folder.
unit=@VANTU_UNIT_NAME@
root=${DPKG_ROOT:-}
case $root in /) root= ;; esac

have_systemctl() {
  command -v systemctl >/dev/null 2>&1
}

# A running systemd that manages the root being installed into: this
# machine's own, booted with systemd (not a chroot, a container without
# systemd or another root).
systemd_manages_root() {
  [ -z "$root" ] && [ -d /run/systemd/system ] && have_systemctl
}

# Start, stop, restart, daemon-reload: only where systemd runs. A failure is
# reported by systemctl itself and never fails the package step: the files
# are in place either way and the service can be started by hand.
run_systemctl() {
  if systemd_manages_root; then
    systemctl "$@" || true
  fi
}

# enable | disable: the links under the root's /etc/systemd/system, which
# systemctl makes and removes offline too (no running systemd needed).
set_unit_enabled() {
  have_systemctl || return 0
  if [ -n "$root" ]; then
    systemctl --root="$root" --quiet "$1" "$unit" || true
  else
    systemctl --quiet "$1" "$unit" || true
  fi
}
