"""The usage example in the README runs as shown and computes what it claims."""

import pathlib
import re

import numpy as np

README = pathlib.Path(__file__).resolve().parents[1] / "README.md"


def test_readme_example_runs_and_solves():
    code = re.search(r"```python\n(.*?)```", README.read_text(), re.S).group(1)
    namespace = {}
    exec(compile(code, str(README), "exec"), namespace)
    K, x, solver = namespace["K"], namespace["x"], namespace["solver"]
    np.testing.assert_allclose(K @ x, np.ones(4), atol=1e-12)
    assert solver.inertia() == (1, 0, 3)
