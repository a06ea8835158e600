# The sample title's sound thread end to end on the test X server: SDL's disk output and the raw
# mix dump read with numpy against independent oracles (numpy.interp, sox for ADPCM), the
# thread's printed outcomes, the F3 sound state dump and a 5.1 run.
varrow_add_game_test(sample_sound_test SCRIPT sample_sound_test.py LABELS runtime)
