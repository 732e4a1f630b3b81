// What every Platform must do for the lock file (lock_file.h), as one table
// of cases run against each implementation: the POSIX and in-memory ones
// under GoogleTest (platform_contract_test.cpp), the Windows one under Wine
// (platform_contract_win32.cpp). The rule above the platforms is tested on
// the in-memory one, so this is what makes those tests speak for the
// platforms that ship.
#pragma once

#include <functional>
#include <string>

#include "common/platform.h"

namespace core {

// What a case needs beyond the Platform itself, in a scratch directory of
// its own: names there, and files made and read behind the platform's back.
class ContractFixture {
 public:
  virtual ~ContractFixture() = default;
  // `name`, in the scratch directory, as the platform's calls take it.
  virtual std::string path(const std::string& name) = 0;
  virtual void make_file(const std::string& name, const std::string& bytes) = 0;
  // A symbolic link at `name` to `target` (a name in the scratch directory,
  // which need not exist); false where the system cannot make one.
  virtual bool make_link(const std::string& name, const std::string& target) = 0;
  virtual void make_directory(const std::string& name) = 0;
  virtual bool exists(const std::string& name) = 0;
  // A link counts as existing; its own bytes are not read.
  virtual std::string bytes(const std::string& name) = 0;
  // The id of a process that ran on this host and is gone.
  virtual unsigned long gone_process() = 0;
  // Is the scratch directory surely on a disk of this machine alone? Only
  // there must a file count as local.
  virtual bool is_on_local_disk() = 0;
};

// Runs every case against `platform`; `fail` receives a line for each rule
// broken. Gives the number of cases run.
int check_platform_contract(Platform& platform, ContractFixture& fixture,
                            const std::function<void(const std::string&)>& fail);

}  // namespace core
