# The front end: its npm packages (from web/package-lock.json), the page built by web/build.mjs
# into the build folder for the embedding, and the front-end test suites.

find_program(KESTROVA_NODE node)
if(NOT KESTROVA_NODE)
  message(FATAL_ERROR "node not found: the front end needs Node 20.19 or newer (see scripts/setup.sh)")
endif()

set(KESTROVA_WEB_DIR "${CMAKE_SOURCE_DIR}/web")
set(KESTROVA_WEB_DIST "${CMAKE_BINARY_DIR}/web-dist")
# Written by scripts/web-deps.sh: reinstalls when node_modules is gone or the lock file changed.
set(KESTROVA_WEB_DEPS_STAMP "${KESTROVA_WEB_DIR}/node_modules/.kestrova-lock.sha256")
set(KESTROVA_WEB_DIST_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")

add_custom_command(
  OUTPUT "${KESTROVA_WEB_DEPS_STAMP}"
  COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/web-deps.sh"
  COMMAND "${CMAKE_COMMAND}" -E touch "${KESTROVA_WEB_DEPS_STAMP}"
  DEPENDS "${KESTROVA_WEB_DIR}/package.json" "${KESTROVA_WEB_DIR}/package-lock.json"
  COMMENT "Checking the front end's npm packages"
  VERBATIM)

file(GLOB_RECURSE KESTROVA_WEB_SOURCES CONFIGURE_DEPENDS
  "${KESTROVA_WEB_DIR}/src/*" "${KESTROVA_WEB_DIR}/public/*")
add_custom_command(
  OUTPUT "${KESTROVA_WEB_DIST_STAMP}"
  COMMAND "${KESTROVA_NODE}" build.mjs --outdir "${KESTROVA_WEB_DIST}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${KESTROVA_WEB_DIST_STAMP}"
  WORKING_DIRECTORY "${KESTROVA_WEB_DIR}"
  DEPENDS "${KESTROVA_WEB_DEPS_STAMP}" "${KESTROVA_WEB_DIR}/build.mjs" "${KESTROVA_WEB_DIR}/index.html"
          ${KESTROVA_WEB_SOURCES}
  COMMENT "Building the front end into ${KESTROVA_WEB_DIST}"
  VERBATIM)
add_custom_target(kestrova_web_dist ALL DEPENDS "${KESTROVA_WEB_DIST_STAMP}")

if(KESTROVA_TESTS)
  set(KESTROVA_WEB_TEST_ENV "TZ=Asia/Taipei" "LANG=zh_TW.UTF-8" "LC_ALL=zh_TW.UTF-8"
    "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1" "NO_COLOR=1")
  add_test(NAME frontend.types
    COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" sh -c
            "node_modules/.bin/tsc --noEmit -p tsconfig.json && node_modules/.bin/tsc --noEmit -p tsconfig.test.json")
  # The two long suites run as shards that CTest runs side by side, each far inside its limit on
  # a loaded or a two-core machine. Vitest shards by file, Playwright by test; each page shard
  # has its own output folder (a run empties its folder when it starts) and serves its pages on
  # ports of its own.
  set(KESTROVA_UNIT_SHARDS 4)
  set(KESTROVA_PAGE_SHARDS 4)
  set(KESTROVA_WEB_TESTS frontend.types frontend.host)
  foreach(shard RANGE 1 ${KESTROVA_UNIT_SHARDS})
    add_test(NAME frontend.unit.${shard}
      COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" node_modules/.bin/vitest run
              --shard=${shard}/${KESTROVA_UNIT_SHARDS})
    list(APPEND KESTROVA_WEB_TESTS frontend.unit.${shard})
  endforeach()
  # The fake back end against the real commands, through the headless host.
  add_test(NAME frontend.host
    COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" node_modules/.bin/vitest run --config vitest.host.config.ts
            --exclude test/host/offline_session.test.ts)
  # The 500-receipt session with uploads pending offline: minutes on a loaded machine, so alone.
  add_test(NAME frontend.host.offline_session
    COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" node_modules/.bin/vitest run --config vitest.host.config.ts
            test/host/offline_session.test.ts)
  list(APPEND KESTROVA_WEB_TESTS frontend.host.offline_session)
  # The built page in Debian's chromium, with the fake back end as its bridge.
  foreach(shard RANGE 1 ${KESTROVA_PAGE_SHARDS})
    add_test(NAME frontend.page.${shard}
      COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" node_modules/.bin/playwright test
              --shard=${shard}/${KESTROVA_PAGE_SHARDS})
    list(APPEND KESTROVA_WEB_TESTS frontend.page.${shard})
  endforeach()
  set_tests_properties(${KESTROVA_WEB_TESTS} PROPERTIES
    ENVIRONMENT "${KESTROVA_WEB_TEST_ENV};KESTROVA_IPC_SHELL=$<TARGET_FILE:kestrova-ipc-shell>;KESTROVA_WEB_DIST=${KESTROVA_WEB_DIST}"
    TIMEOUT 300)
  set_tests_properties(frontend.host.offline_session PROPERTIES TIMEOUT 1500)
  foreach(shard RANGE 1 ${KESTROVA_UNIT_SHARDS})
    # Vitest's two worker threads (web/vitest.config.ts).
    set_tests_properties(frontend.unit.${shard} PROPERTIES PROCESSORS 2)
  endforeach()
  foreach(shard RANGE 1 ${KESTROVA_PAGE_SHARDS})
    set_property(TEST frontend.page.${shard} APPEND PROPERTY ENVIRONMENT
      "KESTROVA_PAGE_OUTPUT=test-results/shard-${shard}")
  endforeach()
endif()
