#include "app/run.h"
#include "platform/process.h"

#ifdef _WIN32
// Arguments arrive as UTF-16, so that any file name can be given.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = tollmark::utf8_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tollmark::tollmark_main(argc, pointers.data());
}
#else
int main(int argc, char** argv) {
  return tollmark::tollmark_main(argc, argv);
}
#endif
