#include "bin/tollmark/run.h"

int main(int argc, char** argv) {
  return tollmark::tollmark_main(argc, argv);
}
