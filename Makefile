# Shortcuts for the scripts in scripts/, which install what is missing on their own.
.PHONY: demo test test-normal test-sanitize test-windows windows bench fuzz clean
demo:
	scripts/demo.sh
test:
	scripts/test.sh
test-normal:
	scripts/test.sh normal
test-sanitize:
	scripts/test.sh sanitize
test-windows:
	scripts/test.sh windows
windows:
	scripts/build-windows.sh
clean:
	rm -rf build build-test build-asan build-bench build-fuzz build-windows build-wine
bench:
	scripts/bench.sh
fuzz:
	scripts/fuzz.sh
