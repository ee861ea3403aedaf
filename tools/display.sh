# Shared by the scripts that open windows.

# Points the Vulkan loader at Mesa's lavapipe, the CPU driver, unless VK_ICD_FILENAMES is set.
nyra_use_lavapipe() {
  [ -n "${VK_ICD_FILENAMES:-}" ] && return
  for icd in /usr/share/vulkan/icd.d/lvp_icd.json /usr/share/vulkan/icd.d/lvp_icd.x86_64.json; do
    [ -f "$icd" ] && export VK_ICD_FILENAMES="$icd" && return
  done
}

# nyra_with_display CMD... runs CMD under the current X display, or under a private Xvfb (on
# lavapipe) when there is none.
nyra_with_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
    return
  fi
  nyra_use_lavapipe
  xvfb-run -a -s "-screen 0 1280x720x24" "$@"
}
