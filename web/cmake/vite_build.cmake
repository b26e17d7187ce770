# Runs the page's production build into OUT_DIR; called by the web_dist target.
# The packages come from `npm ci` (scripts/setup.sh); nothing is fetched here.
if(NOT EXISTS "${WEB_DIR}/node_modules/.bin/vite")
  message(FATAL_ERROR "The page's packages are missing: run scripts/setup.sh (npm ci in web/) first.")
endif()
# The tide gauge table is made from the pinned package before the page is bundled.
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/scripts/build-tides.mjs"
  WORKING_DIRECTORY "${WEB_DIR}"
  TIMEOUT 120
  RESULT_VARIABLE tides_rc)
if(NOT tides_rc EQUAL 0)
  message(FATAL_ERROR "The tide gauge table's build failed (${tides_rc}).")
endif()
execute_process(
  COMMAND "${NODE}" "${WEB_DIR}/node_modules/vite/bin/vite.js" build --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${WEB_DIR}"
  TIMEOUT 300
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The page's build failed (${rc}).")
endif()
file(TOUCH "${STAMP}")
