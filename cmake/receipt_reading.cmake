# The text-recognition quality run: a generator of receipt photos (Cairo prints with the system's
# fonts, Leptonica for the camera) and the run that reads them through the worker mode and the
# front end's invoice extraction.
pkg_check_modules(KESTROVA_CAIRO REQUIRED IMPORTED_TARGET cairo)
file(GLOB KESTROVA_SCENE_SOURCES CONFIGURE_DEPENDS tests/ocr/scenes/*.cpp)
add_executable(kestrova-receipt-scenes ${KESTROVA_SCENE_SOURCES})
target_link_libraries(kestrova-receipt-scenes PRIVATE PkgConfig::KESTROVA_CAIRO PkgConfig::KESTROVA_TESSERACT)

add_test(NAME ocr.receipt_reading
  COMMAND "${CMAKE_COMMAND}" -E chdir "${KESTROVA_WEB_DIR}" node_modules/.bin/vitest run --config vitest.reading.config.ts)
# Two workers at a time, as the platform's OCR queue would on a small machine.
set_tests_properties(ocr.receipt_reading PROPERTIES
  ENVIRONMENT "${KESTROVA_WEB_TEST_ENV};KESTROVA_IPC_SHELL=$<TARGET_FILE:kestrova-ipc-shell>;KESTROVA_RECEIPT_SCENES=$<TARGET_FILE:kestrova-receipt-scenes>"
  PROCESSORS 2 TIMEOUT 1200)

if(TARGET bench_ocr_recognize)
  target_compile_definitions(bench_ocr_recognize PRIVATE
    KESTROVA_RECEIPT_SCENES="$<TARGET_FILE:kestrova-receipt-scenes>")
  add_dependencies(bench_ocr_recognize kestrova-receipt-scenes)
endif()

# The generator's own tests run it as the reading runs do.
target_compile_definitions(tests_ocr PRIVATE KESTROVA_RECEIPT_SCENES="$<TARGET_FILE:kestrova-receipt-scenes>")
add_dependencies(tests_ocr kestrova-receipt-scenes)
