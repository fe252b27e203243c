CREATE TABLE tasks (id integer PRIMARY KEY, status varchar(10) CHECK (status IN ('open', 'closed')), size integer CHECK (size BETWEEN 1 AND 10),
  code text CHECK (code LIKE 'T-%'), done boolean CHECK (done IS NOT NULL OR due IS NULL), due date CHECK (due > '2000-01-01'),
  score numeric(5,2) CHECK (score::integer <> 3));
ALTER TABLE tasks ADD CONSTRAINT tasks_status_size CHECK (status NOT IN ('x', 'y') OR size::text IN ('1', '2'));
ALTER TABLE tasks ADD CONSTRAINT tasks_done_due CHECK (CASE WHEN done THEN due IS NOT NULL ELSE true END);
