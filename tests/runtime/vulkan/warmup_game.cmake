# The shader warm-up inside the game program: the sample title run twice over one cache folder
# on the software GPU with the validation layer on, on the test X server.
varrow_add_game_test(vulkan_warmup_game_test SCRIPT warmup_game_test.py SHIM LABELS runtime
  TIMEOUT 1500)
