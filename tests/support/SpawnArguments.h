#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace KovoTest {

// The argument and environment arrays of a program started with
// posix_spawn, kept alive as long as this object. The environment is
// `settings` ("NAME=value") followed by this process's variables, leaving
// out those a setting names again and those `leftOut` rejects.
class SpawnArguments {
 public:
  SpawnArguments(std::vector<std::string> words, std::vector<std::string> settings,
                 const std::function<bool(std::string_view)>& leftOut = {})
      : words_(std::move(words)), variables_(std::move(settings)) {
    const size_t given = variables_.size();
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      bool named = false;
      for (size_t i = 0; i < given && !named; ++i) {
        const std::string_view setting = variables_[i];
        named = entry.substr(0, setting.find('=') + 1) == setting.substr(0, setting.find('=') + 1);
      }
      if (!named && !(leftOut && leftOut(entry))) variables_.emplace_back(entry);
    }
    for (std::string& word : words_) argv_.push_back(word.data());
    for (std::string& variable : variables_) envp_.push_back(variable.data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
  }
  SpawnArguments(const SpawnArguments&) = delete;
  SpawnArguments& operator=(const SpawnArguments&) = delete;

  const char* program() const { return words_.front().c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> variables_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace KovoTest
