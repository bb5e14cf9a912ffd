# A build from nothing (CI, a new machine) compiles each library and test program in batches of
# source files, which parses the shared headers once per batch instead of once
# per file. Incremental builds are better off without: a change then
# recompiles its whole batch.
option(TALLOWMERE_UNITY_BUILD "Compile the libraries in batches of source files" OFF)

# Files whose file-local helpers share a name with another file's of the same
# target: they are compiled on their own.
set(TALLOWMERE_UNITY_ALONE
  src/cloud/CloudSyncManager.cpp
  src/cloud/CloudNotificationsManager.cpp
  src/cloud/CloudRemoteNotificationHandler.cpp
  src/cloud/LocalNotificationsManager.cpp
  src/cloud/LocaleCodes.cpp
  src/cloud/ContainerCloudUserManager.cpp
  src/store/Preferences.cpp
  src/foundation/TextOperations.cpp
  src/platform/cloud/FieldJson.cpp
  src/platform/lzfse/LzvnEncoder.cpp
  src/platform/textindex/TermTokenizer.cpp
  src/platform/readability/PageMetadata.cpp
  src/platform/readability/MediaFinder.cpp
  src/platform/graph/StoreRecovery.cpp
  src/platform/graph/Store.cpp
  src/cloud/CloudUserManager.cpp
  src/cloud/CloudFeedsManager.cpp
  src/cloud/StatsManager.cpp
  src/cloud/ContainerStatsManager.cpp
  src/service/TallowmereManager.cpp
  src/sources/NodesSource.cpp
  src/store/PersistentState.cpp
  src/foundation/Localization.cpp
  src/feeds/RSSService.cpp
  src/foundation/URL.cpp
  src/service/WebTallowmereManager.cpp
  src/prefs/PreferencesGeneralViewController.cpp
  src/prefs/PreferencesNotificationsViewController.cpp
  src/reader/ReaderManagementToolbar.cpp
  tests/platform/readability/ReadableTextTest.cpp
  tests/feeds/WebServiceTest.cpp
  tests/platform/feedkit/FeedParserTest.cpp
  tests/cloud/GUIDRecordTest.cpp
  tests/cloud/TwoDevicesTest.cpp
  tests/images/ImagesManagerTest.cpp
  tests/platform/graph/SetOperationsTest.cpp
  tests/feeds/RSSServiceTest.cpp
  tests/window/webengine/MainWindowTest.cpp
  tests/platform/lzfse/LzfseVectorsTest.cpp
  tests/platform/lzfse/LzfseEncoderTest.cpp
  tests/platform/cloud/PushContractTest.cpp
  tests/menus/gui/FeedsOutlineViewMenuTest.cpp
  tests/cloud/SyncProcessTest.cpp
  tests/store/PreferencesTest.cpp)

function(tallowmere_unity target)
  if(NOT TALLOWMERE_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  # GCC takes the batched .cpp files for headers and warns of every test
  # fixture in an anonymous namespace.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  foreach(file ${TALLOWMERE_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
