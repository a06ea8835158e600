# Settings document over settings.toml and its key table.
varrow_add_test(config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp ${CMAKE_CURRENT_LIST_DIR}/config_keys_test.cpp
  LIBS launcher_core
  LABELS launcher)

# Files written by Config read in Python's tomllib, and files written in Python read in Config.
varrow_add_test(config_tomllib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_tomllib_test.cpp
  LIBS launcher_core
  LABELS launcher)

# Any bytes as settings.toml: no crash, and what loads saves as text that loads the same.
# The settings document and toml++ (header-only here) are compiled into the fuzzer itself so
# that the parser and the printer are instrumented for coverage.
varrow_add_fuzzer(config_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_fuzz.cpp ${PROJECT_SOURCE_DIR}/launcher/settings/config.cpp
          ${PROJECT_SOURCE_DIR}/launcher/settings/config_print.cpp
  LIBS launcher_fuzz_files Qt6::Core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/config_corpus)
if(TARGET config_fuzzer)
  target_include_directories(config_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  # Checks that the shipped toml++ library is built without: its internal assertions (one is
  # stricter than the parser: a table header starting with "=" is an ordinary parse error),
  # and the unreachable marker that toml++ 3.3's table of non-ASCII blanks reaches for
  # characters such as U+00A1 (a parse error in the shipped library too).
  target_compile_definitions(config_fuzzer PRIVATE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=1
                             QT_NO_KEYWORDS)
  target_compile_options(config_fuzzer PRIVATE "-DTOML_ASSERT(expr)=((void)0)"
                         -fno-sanitize=unreachable)
endif()
# Killed or interrupted, it leaves no scratch folder anywhere.
varrow_add_fuzz_ends_test(config_fuzzer_ends config_fuzzer ${CMAKE_CURRENT_LIST_DIR}/config_corpus
  NO_CRASH LABELS launcher)
