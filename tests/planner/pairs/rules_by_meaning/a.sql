CREATE TABLE tasks (id integer PRIMARY KEY, status varchar(10), size integer, code text, done boolean, due date, score numeric(5,2));
