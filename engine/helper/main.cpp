// ardentwick-reader: the helper process that reads files the project did not make, under the
// limits its parent sets (engine/platform/helper_process.h). Its jobs are in jobs.cpp.
#include "engine/helper/jobs.h"
#include "engine/platform/helper_process.h"

int main(int argc, char** argv) {
  return ardentwick::Helper::serve(ardentwick::ReaderJobs::all(), argc, argv);
}
