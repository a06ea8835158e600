# The sound layer's reports: the state dump, the voice descriptions and the export audit over a
# store built through the replacements, and the audible report in a run with
# XBE_TRACE_AUDIOHLE set (read once per process).
set(voice_report_sources ${PROJECT_SOURCE_DIR}/runtime/sound/reports/voice_report.cpp
                         ${PROJECT_SOURCE_DIR}/runtime/sound/mixer/routes.cpp
                         ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp.cpp
                         ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_filters.cpp
                         ${PROJECT_SOURCE_DIR}/runtime/sound/effects/sfxdsp_reverb.cpp
                         ${PROJECT_SOURCE_DIR}/runtime/system/boot/xbe.cpp
                         ${VARROW_AUDIOHLE_SOURCES})
list(REMOVE_DUPLICATES voice_report_sources)  # the shared list may carry the effects already
varrow_add_test(runtime_voice_report
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/voice_report_test.cpp ${voice_report_sources}
  LIBS guest_kit varrow_core
  LABELS runtime TSAN)
if(TARGET runtime_voice_report)
  target_include_directories(runtime_voice_report PRIVATE ${PROJECT_SOURCE_DIR})
  varrow_add_entry(runtime_voice_report_audible runtime_voice_report --gtest_filter=Report.AudibleEverySecond)
  set_tests_properties(runtime_voice_report_audible PROPERTIES LABELS "runtime;tsan" TIMEOUT 300
    ENVIRONMENT "XBE_TRACE_AUDIOHLE=1")
endif()
