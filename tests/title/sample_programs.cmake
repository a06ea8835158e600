# The sample's programs show in the game program, on an X server of its own, with lavapipe and
# the Vulkan validation layer: the window's pixels against the reference interpreters of the
# chip's vertex programs and register combiners.
varrow_add_game_test(title_programs_show_test SCRIPT sample_programs_test.py SHIM OWN_DISPLAY
  LABELS title
  ENV VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
