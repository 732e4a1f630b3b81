#!/bin/bash
# Plants faults in corerun, the workflow's reader of run directories and its
# chunk runner, one at a time, and tells for each whether the dev suite
# fails, as it must.
# Works on a copy of this checkout (build/mutants/tree), so the tree and
# its builds stay as they are.
#
#   testing/mutants.sh            every fault below
#   testing/mutants.sh NUMBER...  only those
set -euo pipefail
cd "$(dirname "$0")/.."
copy=build/mutants/tree
rm -rf "$copy"
mkdir -p "$copy"
git ls-files -z | xargs -0 cp --parents -t "$copy"
cd "$copy"
# Warnings are no errors here: a planted fault may leave a name unused.
cmake --preset dev -DCORE_WERROR=OFF >/dev/null

# FILE~FROM~TO~WHAT: the first FROM in FILE gets TO in its place.
mutants=(
  "corerun/list_record.cpp~if (!ended) {~if (false) {~a line without its LF counts as a record"
  "corerun/list_record.cpp~c == 'e' || c == 'E' ||~c == 'e' ||~a volume in E notation is not a record"
  "corerun/list_record.cpp~if (c != '\\0') return false;~if (c == '\\r') return false;~a line of any bytes counts as taken out"
  "corerun/tar_reader.cpp~padding_ = (512 - size % 512) % 512;~padding_ = 0;~the padding behind a member is not skipped"
  "corerun/tar_reader.cpp~tear(\"a zero block inside the archive\");~state_ = TarState::whole;~one zero block ends an archive"
  "corerun/tar_reader.cpp~member.is_plain_file = (type == '0' || type == '\\0') && block[345] == '\\0';~member.is_plain_file = true;~a directory or a prefixed name counts as a cell's result"
  "corerun/pack_order.cpp~return a.written_ns < b.written_ns;~return a.written_ns > b.written_ns;~the oldest pack wins"
  "corerun/pack_order.cpp~return compare_names(a.name(), b.name()) > 0;~return compare_names(a.name(), b.name()) < 0;~at one time the lesser name wins"
  "corerun/cell_log.cpp~if (at > line.size()) return false;~if (at > line.size() + 1) return false;~a line of five fields tells an attempt"
  "corerun/run_cells.cpp~while (j > 0 && compare_bytes(~while (false && compare_bytes(~cell logs are read in the directory's order"
  "corerun/check.cpp~if (!cell_->in_this_pack) take(cell_);~(void)0;~a newer pack does not replace an older one's results"
  "corerun/check.cpp~visitor.tear(pack);~(void)pack;~a torn pack's cells count as computed"
  "corerun/check.cpp~if (cell->record != 0) {~if (false) {~a cell recorded twice passes"
  "corerun/check.cpp~if (cell == nullptr) {~if (false && cell == nullptr) {~a record of a cell not in the shard is ignored"
  "corerun/check.cpp~if (!partial && complete && deviation > 1e-6) {~if (false) {~a volume sum off 1 passes"
  "corerun/check.cpp~if (!same_figure(cell.record_vertices.view(), cell.vertices.view()) ||~if (false &&~a record that disagrees with its results passes"
  "corerun/results.cpp~if (read == PackRead::unreadable) {~if (false) {~an unreadable pack is skipped by results"
  "corerun/results.cpp~if (read == PackRead::torn) {~if (false) {~an older pack stands in for a torn one"
  "corerun/to_run.cpp~last_bad[cell] = attempt.exit == Text(\"2\");~last_bad[cell] = false;~bad input is run again"
  "corerun/to_run.cpp~!(attempt.exit == Text(\"7\"));~true;~a failed scratch counts as the cell's failure"
  "corerun/list_repair.cpp~if (seen.find(record) != CellTable::none) {~if (false) {~repair keeps duplicates"
  "corerun/records.cpp~torn |= read.kind == ListLineKind::fragment;~(void)read;~a list file ending in a fragment is not repaired before a run"
  "corerun/decimal.cpp~if (half && (lost || n.is_odd())) n.add_one();~if (half) n.add_one();~ties round up, not to even"
  "corerun/batch_lines.cpp~if (!is_program(word)) return~if (false) return~a batch line runs a program other than qhalf or qhull"
  "corerun/batch_lines.cpp~if (!is_argument(word)) return~if (false) return~a batch line's argument may hold any bytes"
  "corerun/batch_lines.cpp~if (word.empty() || word[0] == '.' || word[0] == '-') return false;~if (word.empty()) return false;~a redirection may name a dot file or an option"
  "corerun/pack_files.cpp~bool all_found() const { return whole_ == 2 * count_; }~bool all_found() const { return whole_ + 1 >= 2 * count_; }~the unpacking stops before the last input's bytes"
  "corerun/cell_lines.cpp~output_failure = write_whole(output_file, bytes);~write_whole(output_file, bytes);~a result the scratch did not take is recorded"
  "corerun/chunk_cells.cpp~if (error != 0) remove_file(part.c_str());~(void)0;~a pack that could not be written stays as .part"
  "corerun/chunk_cells.cpp~if (part.length > 0) remove_file(part.c_str());~(void)0;~a pack cut by a stop stays as .part"
  "corerun/cell_lines.cpp~!figures.checked_seen~false~a cell without qhull's check is recorded"
  "corerun/cell_lines.cpp~for (int i = 0; i < batch.count && code == 0 && !cut_short(); ++i) {~for (int i = 0; i < batch.count && !cut_short(); ++i) {~the lines after a failed one run"
  "corerun/chunk_cells.cpp~check_claim(pack.c_str(), recorded_before);~(void)recorded_before;~a worker that lost its claim records on"
  "corerun/cell_lines.cpp~if (cut_short() && !ended_programs) {~if (false) {~a stop does not end the cell's programs"
  "corerun/chunk_cells.cpp~if (drain_asked()) {~if (false) {~USR1 does not stop the worker taking cells"
  "corerun/chunk_claim.cpp~ || verdict.age < -bound~~a claim dated ahead never goes stale"
  "corerun/chunk_claim.cpp~const bool gone = holder_gone(verdict.holder, here, &verdict.gone);~const bool gone = false;~a holder gone from this host keeps its claim"
  "corerun/chunk_claim.cpp~  remove_file(claim.c_str());\n  remove_unfinished_packs(verdict.holder);~  remove_file(claim.c_str());~a stale claim's unfinished packs stay"
  "corerun/chunk_claim.cpp~const ErrorNumber moved = platform().move_over(fresh, claim);~const ErrorNumber moved = error_access_denied;~a stale claim is never taken over"
  "corerun/cell_lines.cpp~bool cut_short() { return stop_signal() != 0 || drain_asked(); }~bool cut_short() { return stop_signal() != 0; }~USR1 waits for the cell in flight"
  "corerun/run_manifest.cpp~if (read == ManifestRead::none || lines == run.cells) return true;~return true;~a cells.txt of another count than the manifest's is taken"
  "corerun/run_manifest.cpp~if (!(lines[at] == manifest_line(*run, at).view())) return ManifestRead::damaged;~(void)at;~a manifest whose id is not its parameters' is read"
  "corerun/run_manifest.cpp~if (same_run(held, wanted)) return 0;~return 0;~gen.sh writes a run over another run's manifest"
  "corerun/results.cpp~const uint32_t id = filtered ? claims.find(cell) : claims.add(cell);~const uint32_t id = claims.add(cell);~export --cells exports every cell"
)
wanted=("$@")
caught=0 planted=0
for i in "${!mutants[@]}"; do
  number=$((i + 1))
  if [ "${#wanted[@]}" -gt 0 ] && [[ " ${wanted[*]} " != *" $number "* ]]; then continue; fi
  IFS='~' read -r file from to what <<<"${mutants[$i]}"
  cp "$file" "$file.orig"
  FROM=$from TO=$to python3 -c '
import os, sys
path = sys.argv[1]
text = open(path).read()
old, new = os.environ["FROM"].replace("\\n", "\n"), os.environ["TO"]
if old not in text:
    sys.exit("not found: " + old)
open(path, "w").write(text.replace(old, new, 1))' "$file" || { mv "$file.orig" "$file"; echo "$number: NOT PLANTED ($what)"; continue; }
  planted=$((planted + 1))
  if ! cmake --build --preset dev >/dev/null 2>&1; then
    verdict="NOT BUILT"
    planted=$((planted - 1))
  elif ctest --preset dev -j8 >/dev/null 2>&1; then
    verdict="SURVIVED"
  else
    verdict="caught"
    caught=$((caught + 1))
  fi
  mv "$file.orig" "$file"
  echo "$number: $verdict: $what"
done
cmake --build --preset dev >/dev/null 2>&1 || true
echo "mutants: $caught of $planted caught"
