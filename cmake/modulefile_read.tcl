# tclsh modulefile_read.tcl MODULEFILE: reads a module as Environment
# Modules and Lmod do, with ModulesCurrentModulefile naming it and MANPATH
# unset, and prints each change it asks of the environment, one a line:
#   prepend-path VARIABLE VALUE, append-path VARIABLE "VALUE",
#   setenv VARIABLE VALUE
set ModulesCurrentModulefile [lindex $argv 0]
proc prepend-path {variable value} { puts "prepend-path $variable $value" }
proc append-path {variable value} { puts "append-path $variable \"$value\"" }
proc setenv {variable value} { puts "setenv $variable $value" }
proc module-whatis {text} {}
unset -nocomplain ::env(MANPATH)
source $ModulesCurrentModulefile
