# Shared by the scripts that open windows: nyra_with_display CMD... runs CMD under the current
# X display, or under a private Xvfb when there is none. Without VK_ICD_FILENAMES a private
# Xvfb gets Mesa's lavapipe, the CPU Vulkan driver.
nyra_with_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
    return
  fi
  if [ -z "${VK_ICD_FILENAMES:-}" ]; then
    for icd in /usr/share/vulkan/icd.d/lvp_icd.json /usr/share/vulkan/icd.d/lvp_icd.x86_64.json; do
      [ -f "$icd" ] && export VK_ICD_FILENAMES="$icd" && break
    done
  fi
  xvfb-run -a -s "-screen 0 1280x720x24" "$@"
}
