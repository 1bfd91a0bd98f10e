# The two commands a newcomer needs; each installs what is missing first.
.PHONY: demo test bench clean

demo:
	bash scripts/demo.sh

test:
	bash scripts/test.sh

bench:
	bash scripts/build.sh native && bash bench/run_bench.sh

clean:
	rm -rf build build-asan build-win
